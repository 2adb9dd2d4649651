// Telling the program's options, Qt's options and file names apart on the raw command line.
#include "shell/OrraArguments.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// Matched whole, except for "--pos=", which isProgramOption accepts by prefix with any value.
const char* const kProgramOptions[] = {"--install", "--silent", "--setup-bridge", "--updated", "--devws",
                                       "--help",    "-h",       "--version"};

// QGuiApplication and QApplication take these (with one dash or two); a session manager restarts the
// program with "-session", and owners pass "-style" or "-platform".
const char* const kQtOptionsWithValue[] = {"platform",
                                           "platformpluginpath",
                                           "platformtheme",
                                           "plugin",
                                           "qwindowgeometry",
                                           "qwindowicon",
                                           "qwindowtitle",
                                           "display",
                                           "geometry",
                                           "title",
                                           "name",
                                           "style",
                                           "stylesheet",
                                           "session",
                                           "visual",
                                           "ncols",
                                           "cmap",
                                           "fn",
                                           "font",
                                           "bg",
                                           "background",
                                           "fg",
                                           "foreground",
                                           "btn",
                                           "button",
                                           "im",
                                           "inputstyle"};
// These flags take no value, so a form with '=' such as "-sync=1" is not recognised and is
// reported as unknown.
const char* const kQtOptionsAlone[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// 0 when the argument is no option of Qt's, else how many arguments it spans.
int qtOptionSpan(const char* argument) {
    if (argument[0] != '-')
        return 0;
    // One dash or two give the same name, so "-style" and "--style" both become "style".
    const char* name = argument[1] == '-' ? argument + 2 : argument + 1;
    // This option carries its value only after '=', so it always spans one argument.
    if (std::strncmp(name, "qmljsdebugger=", 14) == 0)
        return 1;
    const char* equals = std::strchr(name, '=');
    // Names are compared up to any '=' and must match in full length. So "-stylesheet" never
    // matches "style", and "-style=fusion" spans 1 while "-style fusion" spans 2.
    const size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
    for (const char* option : kQtOptionsWithValue) {
        if (std::strlen(option) == length && std::strncmp(name, option, length) == 0)
            return equals ? 1 : 2;
    }
    for (const char* option : kQtOptionsAlone) {
        if (!equals && std::strcmp(name, option) == 0)
            return 1;
    }
    // Here 0 makes the caller treat the argument as unknown; a lone "-" also ends up here, with an
    // empty name.
    return 0;
}

bool isProgramOption(const char* argument) {
    for (const char* option : kProgramOptions) {
        if (std::strcmp(argument, option) == 0)
            return true;
    }
    // A position that does not parse is ignored where it is read, as before.
    return std::strncmp(argument, "--pos=", 6) == 0;
}

} // namespace

OrraArguments OrraArguments::read(int argc, char** argv) {
    OrraArguments arguments;
    bool optionsEnded = false;
    // Starts at 1 to skip argv[0], the program itself.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!argument)
            continue;
        // Only the first "--" ends the options; a later "--" is taken as a file name.
        if (!optionsEnded && std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || argument[0] != '-') {
            // An empty argument names no file and is dropped. Other names are made absolute
            // against the current working directory.
            if (argument[0] != '\0')
                arguments.m_files << QFileInfo(QFile::decodeName(argument)).absoluteFilePath();
            continue;
        }
        if (isProgramOption(argument))
            continue;
        if (const int span = qtOptionSpan(argument)) {
            // A span of 2 also skips the option's value; for "-platform xcb", i lands on "xcb" and
            // the loop's ++i steps past it. A value-taking option given last simply ends the loop.
            i += span - 1;
            continue;
        }
        // Only the first unrecognised argument is kept; later ones are ignored.
        if (arguments.m_unknown.isEmpty())
            arguments.m_unknown = QString::fromLocal8Bit(argument);
    }
    return arguments;
}
