#pragma once

#include "catalogue/correcteddates.h"

#include <bitset>
#include <type_traits>

// Which of the corrected dates (CorrectedDates::All) an update writes, and
// for which copies. By default every date, for every copy.
class DateChoices
{
public:
    DateChoices() { m_dates.set(); }
    // One flag per corrected date in the order of CorrectedDates::All, then
    // whether every copy: {record date, copy dates..., all copies}.
    template <typename... Flags>
    requires(sizeof...(Flags) == CorrectedDates::Count + 1 && (std::is_same_v<Flags, bool> && ...))
        DateChoices(Flags... flags)
    {
        const bool f[] = {flags...};
        for (int i = 0; i < CorrectedDates::Count; ++i)
            m_dates.set(std::size_t(i), f[i]);
        allCopies = f[CorrectedDates::Count];
    }

    // Date i of CorrectedDates::All.
    bool has(int i) const { return m_dates.test(std::size_t(i)); }
    void set(int i, bool on = true) { m_dates.set(std::size_t(i), on); }
    // Copy date k (CorrectedDates::CopyDate[k]).
    bool hasCopyDate(int k) const { return has(CorrectedDates::CopyDate[std::size_t(k)]); }
    bool hasRecordDate() const { return has(CorrectedDates::RecordDate); }
    bool anyCopyDate() const
    {
        for (int k = 0; k < CorrectedDates::CopyCount; ++k)
            if (hasCopyDate(k))
                return true;
        return false;
    }
    bool anyDate() const { return m_dates.any(); }
    // The dates as bits, date i as bit i: a key for what is kept per choice.
    unsigned long dateBits() const { return m_dates.to_ulong(); }
    int copyDateCount() const
    {
        int n = 0;
        for (int k = 0; k < CorrectedDates::CopyCount; ++k)
            n += hasCopyDate(k) ? 1 : 0;
        return n;
    }

    bool operator==(const DateChoices &) const = default;

    bool allCopies = true; // every copy of the record, else the scanned copy only

private:
    std::bitset<CorrectedDates::Count> m_dates;
};
