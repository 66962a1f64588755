// The names of a --restore-list: one a line as a --spare list gives them, or
// the first column of an archive's dropped.csv or spared.csv, taken as it
// stands (its header line says which).
#ifndef VELMORA_MAINTENANCE_RESTORE_RESTORE_LIST_H_
#define VELMORA_MAINTENANCE_RESTORE_RESTORE_LIST_H_

#include <string>
#include <string_view>
#include <vector>

/// The names of a list's text: after a header line that begins "name,record
/// date,line" the first cell of each row (RFC 4180 quotes undone, and the '
/// that keeps a cell beginning with =, +, -, @, a tab or CR text taken off),
/// else as spareNamesOf reads a --spare list. Empty names give nothing.
std::vector<std::string> restoreNamesOf(std::string_view text);

#endif  // VELMORA_MAINTENANCE_RESTORE_RESTORE_LIST_H_
