#pragma once

// Which dates an update writes, and for which copies.
struct DateChoices {
    bool catalogueDate = true;           // bm_date of the record
    bool initialRegistrationDate = true; // tm_initdate of the copies
    bool shelvingDate = true;            // tm_logdate of the copies
    bool allCopies = true;               // every copy of the record, else the scanned copy only
};
