#pragma once

#include "catalogue/takebackrunner.h"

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

// The question before taking a batch back (Ctrl+Z on its line in the history
// window): `entries` are the batch's, `plans` what taking back each of those
// still in effect would do now, `refusals` those that can't be ("第N号（条码
// X）：why"). The totals of values that come back, stay as a later correction
// left them (the first few named with their writers) and can't come back.
// For a batch from which nothing can come back, why not.
QString BatchTakeBackQuestion(const QList<JournalEntry> &entries, const QList<TakeBackPlan> &plans,
                              const QStringList &refusals, bool sharedJournal = false);

// The message once a batch was taken back: `made` are the undo or redo
// entries made (Journal::batchEntries of the new batch), `failures` those
// that failed, `left` how many were still to do when it was cancelled.
QString BatchTakeBackDoneText(EntryKind kind, const QList<JournalEntry> &made, const QStringList &failures, int left);

// The size of a batch, from its entries, in the batch window's words:
// "书目 3 条，图书 5 册".
QString BatchSizeText(const QList<JournalEntry> &entries);

// How many rows a list in these texts shows before it says how many more.
constexpr int TakeBackListedRows = 10;
