// SPDX-License-Identifier: MIT
#pragma once

class QCoreApplication;

// Loads Qt's own Simplified Chinese texts into the application: the message boxes' buttons,
// the text fields' context menus, Qt's dialogs and Qt Serial Port's words for its errors.
// False when they are not installed; Qt's texts then stay in English.
bool installQtTranslations(QCoreApplication& app);
