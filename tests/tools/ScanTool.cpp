// Runs a full scan of the default plugin folders the way the plugin browser does: one file per
// turn of the message loop, with the processor's known-plugin list and crash-guard file, in
// the data folder of whatever HOME the process was started with.
//
// Output, flushed line by line so that it survives a crash:
//   scanned <file>                      after each examined file (its results already saved)
//   finished <types> <blacklisted>      once the scan has run to the end
// Plugins are examined in the scanner process, as Quillfern does. With the argument
// "without-scanner" it examines every plugin inside this process, with the crash-guard file, as
// Quillfern does when its scanner process is missing: a plugin that kills the process then
// leaves the output without the "finished" line.
//
// With the argument "browser" it goes through the editor instead: it opens the plugin browser,
// clicks "FULL SCAN" and pumps the message loop until the scan ends (a second argument sets the
// scanner process's time-out in milliseconds), printing
//   status <text>                       whenever the browser's status line changes
//   finished <types> <blacklisted>      once the browser's scan has run to the end

#include "editor/PluginEditor.h"
#include "engine/PluginProcessor.h"
#include "hosting/FullScan.h"

#include <cstdio>
#include <unistd.h>

namespace
{
void printLine (const juce::String& text)
{
    std::fputs ((text + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::String summaryOf (const QuillfernProcessor& processor)
{
    return "finished " + juce::String (processor.knownPlugins.getNumTypes()) + " " + juce::String (processor.knownPlugins.getBlacklistedFiles().size());
}

// The full scan as a user starts it: the browser's button, its 5 ms timer, its status line.
juce::String scanThroughTheBrowser (int scannerTimeoutMs)
{
    QuillfernProcessor processor;

    if (scannerTimeoutMs > 0)
        processor.pluginScanner.timeoutMs = scannerTimeoutMs;

    processor.showWarning = [] (const juce::String& message)
    { printLine ("warning " + message); };

    std::unique_ptr<QuillfernEditor> editor (dynamic_cast<QuillfernEditor*> (processor.createEditor()));
    auto& browser = editor->browser;
    browser.open (-1);
    printLine ("status " + browser.status.getText());

    // What a click on the button runs, at once, so the loop below sees the scan from its start.
    browser.fullScanButton.onClick();
    juce::String lastStatus = browser.status.getText();

    while (browser.isScanning())
    {
        runMessageLoop (1);

        if (browser.status.getText() != lastStatus)
        {
            lastStatus = browser.status.getText();
            printLine ("status " + lastStatus);
        }
    }

    // The browser's timer shows the finished scan's summary.
    runMessageLoop (100);

    if (browser.status.getText() != lastStatus)
        printLine ("status " + browser.status.getText());

    editor.reset();
    return summaryOf (processor);
}
} // namespace

int main (int argc, char** argv)
{
    // A scan that hangs ends by itself rather than holding up the tests that started it: after
    // the seconds its starter allows (a full scan's time grows with the plugins installed).
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("QF_SCAN_TOOL_SECONDS", "120").getIntValue();
    alarm ((unsigned int) juce::jmax (1, seconds));

    // Without a standalone application instance JUCE would not install its X error handlers.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    const juce::ScopedJuceInitialiser_GUI gui;
    juce::String summary;

    if (argc > 1 && juce::String (argv[1]) == "browser")
    {
        summary = scanThroughTheBrowser (argc > 2 ? juce::String (argv[2]).getIntValue() : 0);
    }
    else
    {
        QuillfernProcessor processor;
        processor.showWarning = [] (const juce::String& message)
        { printLine ("warning " + message); };

        if (argc > 1 && juce::String (argv[1]) == "without-scanner")
            processor.pluginScanner.executable = juce::File();

        qf::FullScan scan (processor.formatManager, processor.knownPlugins, processor.deadMansPedalFile(), &processor.pluginScanner);
        bool more = scan.nextScanner();
        juce::String lastPrinted;

        while (more)
        {
            more = scan.step();

            // Lets the processor save the list after every file, as it does between the
            // browser's timer callbacks.
            runMessageLoop (5);

            // A file the scanner skips leaves the previous name in place.
            if (scan.currentFile().isNotEmpty() && scan.currentFile() != lastPrinted)
            {
                lastPrinted = scan.currentFile();
                printLine ("scanned " + lastPrinted);
            }
        }

        runMessageLoop (50);
        summary = summaryOf (processor);
    }

    printLine (summary);
    return 0;
}
