#pragma once

// A field of the settings that Start refuses, in the order of the form.
enum class SettingsField {
    None,
    Query,     // Edit1
    Wanted,    // Edit2
    LowerKb,   // Edit33
    UpperKb,   // Edit3
    Formats,   // CheckBox1 to CheckBox3
    Folder,    // the target folder, chosen with sButton1
};
