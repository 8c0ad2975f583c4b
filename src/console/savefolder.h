// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The folder the console's file dialogs start in: the one last used in this run, else the
// user's Documents folder (or home). Kept for the run only, never on disk.
QString lastFolder();
// A file was chosen at `path`: its folder is the next dialog's.
void useFolder(const QString& path);
