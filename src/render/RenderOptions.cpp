/*
 * Turns the renderer's argument list into options or a one-line error, and holds the help text.
 * parseCommandLine walks the arguments once from left to right: an option with a value is first
 * recognised by takesValue, then paired with its value, then checked and stored by applyValue,
 * where an empty string means success. The first problem ends the walk. The three required files
 * are checked for only after it, and whether a file exists is not looked at here.
 */
#include "render/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace
{
// A whole argument as a finite number; nothing when any of it is not part of the number.
std::optional<double> readNumber (const juce::String& text)
{
    const auto raw = text.trim().toStdString();

    // strtod consumes nothing from an empty text, so the end check below would hold and "--tail="
    // would pass as 0.
    if (raw.empty())
        return std::nullopt;

    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left by an earlier call
    // would refuse a good number.
    errno = 0;
    const double value = std::strtod (raw.c_str(), &end);

    // "120x" stops at the x, short of the end; "1e999" overflows and sets errno; "inf" and "nan"
    // parse in full, so only isfinite turns them away.
    if (errno != 0 || end != raw.c_str() + raw.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::String quoted (const juce::String& text) { return "'" + text + "'"; }

juce::File fileFrom (const juce::String& path)
{
    // An absolute path comes back from getChildFile as it is; only a relative one is joined to the
    // current folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Applies one option's value; returns the reason when the value is not acceptable.
juce::String applyValue (qf::RenderOptions& options, const juce::String& name, const juce::String& value)
{
    if (name == "--state" || name == "--in" || name == "--out" || name == "--sidechain")
    {
        // An empty name would resolve to the current folder, which is not the default File, so the
        // check for missing files would let it through.
        if (value.isEmpty())
            return name + " needs a file name";

        const auto file = fileFrom (value);
        (name == "--state" ? options.state : name == "--in" ? options.input
                                         : name == "--out"  ? options.output
                                                            : options.sidechain) = file;
        return {};
    }

    const auto number = readNumber (value);

    if (name == "--bpm")
    {
        // Both ends are allowed. The limits are typed out again in the message, here and in the
        // branches below, so they change together with the constants.
        if (! number || *number < qf::RenderOptions::minTempo || *number > qf::RenderOptions::maxTempo)
            return "--bpm must be a tempo from 20 to 999, not " + quoted (value);

        options.tempo = *number;
        return {};
    }

    if (name == "--block")
    {
        // 512.5 is refused, while "512.0" and "5.12e2" both count as 512. The range is checked
        // before the cast below, since casting a double that does not fit an int is undefined.
        if (! number || *number != std::floor (*number) || *number < qf::RenderOptions::minBlock || *number > qf::RenderOptions::maxBlock)
            return "--block must be a whole number of samples from 1 to 65536, not " + quoted (value);

        options.blockSize = (int) *number;
        return {};
    }

    if (name == "--tail")
    {
        // Fractions are fine here: 2.5 is two and a half seconds.
        if (! number || *number < 0.0 || *number > qf::RenderOptions::maxTailSeconds)
            return "--tail must be a number of seconds from 0 to 3600, not " + quoted (value);

        options.tailSeconds = *number;
        return {};
    }

    if (name == "--load-timeout")
    {
        if (! number || *number != std::floor (*number) || *number < 1.0 || *number > qf::RenderOptions::maxLoadTimeoutSeconds)
            return "--load-timeout must be a whole number of seconds from 1 to 3600, not " + quoted (value);

        options.loadTimeoutSeconds = (int) *number;
        return {};
    }

    // Reached only if takesValue lists a name that has no branch above.
    return "unknown option " + quoted (name) + " (see --help)";
}

bool takesValue (const juce::String& name)
{
    // Keep this list in step with the branches of applyValue: a name absent here is refused before
    // its value is read.
    return juce::StringArray { "--state", "--in", "--out", "--sidechain", "--bpm", "--block", "--tail", "--load-timeout" }.contains (name);
}
} // namespace

namespace qf
{
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments)
{
    ParsedCommandLine parsed;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "-h" || argument == "--help")
        {
            // Returns with no error, so later arguments and missing files go unreported; a mistake
            // before this one has already ended the walk.
            parsed.wantsHelp = true;
            return parsed;
        }

        if (argument == "--version")
        {
            parsed.wantsVersion = true;
            return parsed;
        }

        // Matched whole, so "--time-direct=1" falls through and is refused as an unknown option.
        if (argument == "--time-direct")
        {
            parsed.options.timeDirect = true;
            continue;
        }

        if (! argument.startsWith ("--"))
        {
            parsed.error = "unexpected argument " + quoted (argument) + " (see --help)";
            return parsed;
        }

        // Only the first "=" splits: "--out=a=b.wav" gives the name "--out" and the value
        // "a=b.wav".
        const auto equals = argument.indexOfChar ('=');
        const auto name = equals > 0 ? argument.substring (0, equals) : argument;

        if (! takesValue (name))
        {
            parsed.error = "unknown option " + quoted (name) + " (see --help)";
            return parsed;
        }

        juce::String value;

        // "--in=" yields an empty value and does not borrow the next argument. Without "=", the
        // next argument is taken whatever it looks like, so "--tail -1" reaches the range check,
        // and ++i keeps the loop from reading it again as an option.
        if (equals > 0)
            value = argument.substring (equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
        {
            parsed.error = name + " needs a value";
            return parsed;
        }

        if (auto error = applyValue (parsed.options, name, value); error.isNotEmpty())
        {
            parsed.error = error;
            return parsed;
        }
    }

    const auto& o = parsed.options;

    // The sidechain is left out because it is optional. The first file missing in this order is
    // the one named.
    for (const auto& [file, name] : { std::pair { &o.state, "--state" }, std::pair { &o.input, "--in" }, std::pair { &o.output, "--out" } })
    {
        if (*file == juce::File())
        {
            parsed.error = juce::String ("missing ") + name + " (see --help)";
            return parsed;
        }
    }

    return parsed;
}

juce::String usageText()
{
    // Ranges and defaults are written out by hand, so they must follow the constants and initial
    // values in RenderOptions.
    return R"(Usage: quillfern-render --state FILE --in IN.wav --out OUT.wav [options]

Plays IN.wav through Quillfern with the lanes, plugins and patterns of a saved state, the
transport running from bar 1, and writes OUT.wav: 32-bit float WAV at the input's sample rate
with the input's channels, lined up with the input (Quillfern's latency is taken out).

  --state FILE       a preset (.quillfern), a saved state, or a VST3 preset (.vstpreset)
  --in IN.wav        the input: WAV or AIFF, a regular file
  --out OUT.wav      the output; written to a temporary file beside it, then renamed, so
                     an existing OUT.wav is replaced only by a finished render; never
                     the input, the sidechain or the state, by whatever name or link
  --sidechain SC     fed to the sidechain input; same sample rate and length as the input
  --bpm TEMPO        the transport's tempo, 20 to 999 (default 120)
  --block SAMPLES    samples per processing block, 1 to 65536 (default 512)
  --tail SECONDS     render this much longer than the input, 0 to 3600 (default 0)
  --load-timeout SECONDS
                     how long each lane's plugin may take to be examined (in a separate
                     process) and all of them to load, 1 to 3600 (default 120)
  --time-direct      after the render, play the input again through Quillfern and through
                     the same plugin instances chained directly (each lane's plugin in
                     order, on one buffer, nothing else), the two taking turns, and print
                     both processing times (CPU time) on stdout
  -h, --help         show this text
  --version          show the version

Channels: stereo plays as it is. Mono is fed to both sides and the left output is written.
With more than two channels, the first two are processed and the others are copied through
unchanged. A mono sidechain feeds both sidechain channels; a wider one gives its first two.

Progress is shown on stderr when it is a terminal.

Input, sidechain and state are only read, and only as regular files. An audio file may have
up to 64 channels of 8, 16, 24 or 32-bit integer or 32-bit float samples at 1000 Hz to
768 kHz, and is read as far as it really goes, whatever size its header declares.

Exit status: 0 done, 1 the render failed (a plugin did not load, crashed or did not finish
loading in time, the output could not be written), 2 bad input (options, files, state,
sidechain, tempo). Every failure prints one line on stderr and leaves no partial file.
Ctrl-C stops the render, even while a plugin hangs, and removes its temporary file.
)";
}
} // namespace qf
