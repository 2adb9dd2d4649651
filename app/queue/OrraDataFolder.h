// The program's name for Qt, from which its data folder follows: shared by the program and the korvo tool.
#pragma once

// Qt puts the data folder under the application name (QStandardPaths::AppDataLocation, XDG_DATA_HOME
// honoured), so whatever opens the program's database names its process the same way first.
class OrraDataFolder {
public:
    static constexpr const char* ApplicationName = "Vantix printer tool";

    // Gives this process the program's name: a tool that opens the program's files calls it first.
    static void adoptName();
};
