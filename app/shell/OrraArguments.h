// The program's command line read before anything starts: its options, Qt's own, and the files it is handed.
#pragma once

#include <QString>
#include <QStringList>

// Read from main's raw argv, before the application object exists (there may be no display):
//
//     const OrraArguments arguments = OrraArguments::read(argc, argv);
//     if (!arguments.unknownOption().isEmpty())
//         ...print the usage, exit 2...
//     arguments.files();   // absolute paths, in the order given
//
// Everything after "--" is a file, whatever it looks like.
class OrraArguments {
public:
    static OrraArguments read(int argc, char** argv);

    // The first argument that is neither an option of the program or of Qt nor a file; empty when none.
    QString unknownOption() const { return m_unknown; }
    // The files named, made absolute against the working directory at start.
    QStringList files() const { return m_files; }

private:
    QString m_unknown;
    QStringList m_files;
};
