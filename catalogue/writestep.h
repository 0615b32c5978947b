#pragma once

// The points of a journaled correction or take-back, in order. The crash
// tests end the program at each of them through WriteStepHook.
enum class WriteStep {
    JournalWrite,      // the entry is written but not committed
    JournalWritten,    // committed; no statement has run
    CatalogueWritten,  // the record's statement succeeded; not yet recorded
    CatalogueRecorded, // and recorded
    CopiesWritten,     // the copies' statement(s) succeeded; not yet recorded
    CopiesRecorded,    // and recorded
};

// Called at each point of a journaled correction or take-back; none by default.
inline void (*WriteStepHook)(WriteStep) = nullptr;

inline void ReachedStep(WriteStep step)
{
    if (WriteStepHook)
        WriteStepHook(step);
}
