#pragma once

#include "catalogue/catalogue.h"

#include <QString>

// What the windows say before and after an undo or redo (Ctrl+Z, Ctrl+Y, the
// history window): which entry, which values come back, which stay as
// someone else left them.

// The question before taking `target` back as `plan` says; for a plan that
// nothing can come back from (TakeBackPlan::nothingCanComeBack), why not. `earlierRun`:
// the entry was made before this run, so the values the rows hold now are
// shown beside those that would come back, with a word on what the journal
// knows of other computers: every desk's corrections when `sharedJournal`,
// else none.
QString TakeBackQuestion(const JournalEntry &target, const TakeBackPlan &plan, bool earlierRun,
                         bool sharedJournal = false);

// The message once it is done: what came back and what was left alone.
QString TakeBackDoneText(const TakeBackResult &result);

// How many rows a list in these texts shows before it says how many more.
constexpr int TakeBackListedRows = 10;
