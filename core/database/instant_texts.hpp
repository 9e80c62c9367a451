#pragma once

// Where a run of local dates lies among the stored instant texts.
//
// A statement that reads by local date keeps its own test on date(…, 'localtime'), which alone
// decides what counts; a range on the stored text in front of it (text >= `from` AND text <
// `before`), which the column's index serves, spares the other rows the conversion, so a range
// of days costs what its own rows cost. The range must hold every text SQLite's date() reads as
// an instant of those local dates, whatever its form ("Z" or "+00:00", any fraction, "T" or a
// blank, any offset): the stored data stays as it is and the bounds are made loose enough
// instead. A text that begins with the date D reads as the wall clock D 00:00 to 24:59:59.9… at
// an offset of up to ±14:59, so as an instant within [D − 15 h, D + 40 h); texts that begin with
// another date sort outside the bounds' dates. (Texts without a leading date, which date() reads
// as a bare time, a Julian day or 'now', are no instant this program writes or accepts, and fall
// outside.)

#include <string>

#include "core/util/local_time.hpp"

namespace lumenwick::database {

struct TextRange {
  std::string from;    // inclusive
  std::string before;  // exclusive
};

// The texts that can read as an instant on a local date from `first` to `last`, in the zone
// the process reads ('localtime'). Dates that are not valid give every text; `first` after
// `last` none.
TextRange instant_texts(util::Date first, util::Date last);

}  // namespace lumenwick::database
