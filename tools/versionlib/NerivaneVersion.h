#pragma once

// Call shape of the version exports of the game's engine library "Nerivane.dll".
// GetDebugVersionInformation takes the address of a pointer, points it at an array of key/value pairs of C
// strings and returns how many pairs there are (0 with a null array when it knows nothing).
// FreeDebugVersionInformation takes that array back; a null array is allowed.
extern "C"
{
    struct DebugVersionEntry
    {
        const char* Key;
        const char* Value;
    };

    int GetDebugVersionInformation(DebugVersionEntry** entries);
    void FreeDebugVersionInformation(DebugVersionEntry* entries);
}
