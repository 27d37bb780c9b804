// Runs a full scan of the default plugin folders the way the plugin browser does: one file per
// turn of the message loop, with the processor's known-plugin list and crash-guard file, in
// the data folder of whatever HOME the process was started with.
//
// Output, flushed line by line so that it survives a crash:
//   scanned <file>                      after each examined file (its results already saved)
//   finished <types> <blacklisted>      once the scan has run to the end
// A plugin that kills the process leaves the output without the "finished" line.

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
} // namespace

int main()
{
    // A scan that hangs ends by itself rather than holding up the tests that started it.
    alarm (120);

    // Without a standalone application instance JUCE would not install its X error handlers.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return nullptr; };

    const juce::ScopedJuceInitialiser_GUI gui;
    juce::String summary;

    {
        QuillfernProcessor processor;
        processor.showWarning = [] (const juce::String& message)
        { printLine ("warning " + message); };

        qf::FullScan scan (processor.formatManager, processor.knownPlugins, processor.deadMansPedalFile());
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
        summary = "finished " + juce::String (processor.knownPlugins.getNumTypes()) + " " + juce::String (processor.knownPlugins.getBlacklistedFiles().size());
    }

    printLine (summary);
    return 0;
}
