// Version texts "major.minor.patch": numeric comparison and the whole-text test.
#pragma once

#include <QString>

// Positive when b is newer than a, negative when older, 0 when equal; a text without a version counts
// as 0.0.0. Compares numerically, so 0.10.0 is newer than 0.9.0.
int compareVersions(const QString& a, const QString& b);

// True when the whole text is a version, nothing before or after it.
bool isWholeVersion(const QString& text);
