#pragma once
// The ZIP+4 and street-address ranges of the downloaded files: read from a Streamlined boundary
// file's "4" and "A" records and from Washington's ZIP+4 short file, and written as the table's
// range sections (data/README.md documents both layouts).

#include "server/rates/import_sink.h"
#include "server/rates/zip_directory.h"

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

// A Streamlined "4" or "A" record (f[0]) whose jurisdictions and periods gave pieces, as a
// 5-digit record's would: each piece of the record's ZIP code becomes a range. A record that
// cannot be a range (a +4 or house number that is not one, a range over two ZIP codes) is
// counted and said in a note; it fails nothing, since the 5-digit rows answer there.
void AddSSTRange(const std::vector<std::string>& f, const CAPTURED_CANDIDATES& pieces,
                 CImportSink& sink);

// The side of the street an address record's letter names: O (odd), E (even), B or nothing
// (both), in any case and with blanks around; false for anything else.
bool ParseSideLetter(std::string_view letter, uint8_t& nSide);

// A record of Washington's ZIP+4 short file (ZIP, PLUS4_LOW, PLUS4_HIGH, ...) with the
// candidate it gave its ZIP code.
void AddWARange(const std::vector<std::string>& f, const CANDIDATE& candidate, CImportSink& sink);

// The notes about the range records that were left out; called once the inputs are read.
void NoteRangesLeftOut(CImportSink& sink);

// Writes the range sections for the ZIP codes that got 5-digit rows (places: their state and
// names as written), each range named like its ZIP code. Ranges that another range of the same
// place covers on the same days are left out, the lowest combined rate kept, as for 5-digit rows.
void WriteRanges(CImportSink& sink, const std::map<std::string, ZIP_PLACE>& places,
                 std::ostream& out);

} // namespace zentab
