#pragma once

#include "data/secret.h"
#include "login_window/name_list_model.h"
#include "user_store/name_list.h"

class QComboBox;

// The name box's own machinery, apart from the window's handlers: its set-up over a name list of any size,
// its filling, and the name a check is asked for.
namespace login_window {

// Once, after the stored layout made the box: a drop-down that opens without measuring every name, a
// completer that searches a list in any order quickly, completion shown as the name is listed, and the
// box's own accessible name.
void SetUpNameBox(QComboBox &box);

// Replaces the box's items with `names`: one model over the one copy of the names, which the completer
// searches too. The model belongs to the box.
NameListModel *FillNameBox(QComboBox &box, user_store::NameList names);

// The name the check is asked for, trimmed: a listed name whose stored bytes are not valid UTF-8 shows with
// replacement characters, and one longer than the text field holds shows cut; either is checked with its
// stored bytes while its text stands unedited.
data::Secret NameToCheck(const QComboBox &box, const NameListModel *names);

// How many listed names are not valid UTF-8: for the diagnostics, a walk over every name.
int UndecodableNames(const NameListModel &names);

} // namespace login_window
