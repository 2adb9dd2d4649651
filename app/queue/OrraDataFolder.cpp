// Naming a process after the program, for its data folder.
#include "queue/OrraDataFolder.h"

#include <QCoreApplication>

void OrraDataFolder::adoptName() {
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationName));
}
