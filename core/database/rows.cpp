/*
 * Reads result rows of an SQLite statement into row records, matching fields to columns by name.
 * Building a RowLayout walks the record's field list once with a ColumnLocator and keeps each
 * column index; read() walks the same list with a FieldReader, which pairs the n-th field with the
 * n-th index. The statement must therefore outlive the layout and stand on a row when read() is
 * called. Decoding is strict about storage class, integer range and UTF-8, and the first failure
 * becomes the error for the whole row, while NULL is accepted everywhere.
 */
#include "core/database/rows.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/columns.hpp"
#include "core/util/line_sink.hpp"
#include "core/util/text.hpp"

namespace lumenwick::database {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    // SQLite has five storage classes, so with four handled above, SQLITE_NULL lands here.
    default:
      return "NULL";
  }
}

// The index of the first ill-formed sequence; the text must not be valid UTF-8.
std::size_t first_invalid_utf8_byte(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const util::Utf8Step step = util::decode_utf8(text, pos);
    // The lengths of the valid characters before it add up to the offset: "aé" followed by a stray
    // 0xFF byte gives 1 + 2 = 3.
    if (!step.valid) break;
    pos += step.length;
  }
  return pos;
}

// The first result column named `column`; -1 when there is none.
int find_column(sqlite3_stmt* statement, std::string_view column) {
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    // SQLite returns a null name when it runs out of memory, and comparing with that would read
    // through a null pointer. The match is exact, letter case included.
    if (name != nullptr && column == name) return i;
  }
  return -1;
}

// Collects each field's column, in the order the fields are handed to it.
class ColumnLocator {
 public:
  ColumnLocator(sqlite3_stmt* statement, std::vector<int>& columns)
      : m_statement(statement), m_columns(columns) {}

  template <typename T, typename... Wire>
  void operator()(std::string_view column, T& /*unused*/, const Wire&... /*wire*/) {
    // A missing column is recorded as -1, not skipped, so later fields keep their positions; the
    // error appears only when a row is read.
    m_columns.push_back(find_column(m_statement, column));
  }

 private:
  sqlite3_stmt* m_statement;
  std::vector<int>& m_columns;
};

// Reads the fields of one row in the order they are handed to it; after the first failure the
// remaining fields are neither looked up nor decoded.
class FieldReader {
 public:
  // `layout`: each field's column, in the order the fields come (RowLayout).
  FieldReader(sqlite3_stmt* statement, const std::vector<int>& layout)
      : m_statement(statement), m_layout(layout) {}

  // A field's wire spelling is the pulled reader's.
  template <typename T, typename... Wire>
  void operator()(std::string_view column, T& out, const Wire&... /*wire*/) {
    if (m_error) return;
    // Position alone ties a field to its column: the third field takes m_layout[2] whatever its
    // name, so both walks must use the same field list.
    const int index = m_layout[m_field++];
    if (index < 0) {
      m_error = util::Error{"no column found for name: " + std::string(column)};
      return;
    }
    // Set before decoding, so that fail() can name the column at fault.
    m_column = column;
    decode(index, out);
  }

  template <typename R>
  util::Result<R> finish(R&& row) {
    // A row that failed partway is dropped here, so no caller sees it half filled.
    if (m_error) return std::unexpected(std::move(*m_error));
    return std::move(row);
  }

 private:
  void fail(std::string_view reason) { m_error = column_decode_error(m_column, reason); }

  void mismatch(std::string_view expected, int found) { fail(type_mismatch(expected, found)); }

  // Non-NULL values only.
  std::optional<std::string> text(int index) {
    // The storage class is checked before the value is fetched, because SQLite would otherwise
    // convert it: an integer 5 would arrive as the text "5" instead of a mismatch.
    const int type = sqlite3_column_type(m_statement, index);
    if (type != SQLITE_TEXT) {
      mismatch("TEXT", type);
      return std::nullopt;
    }
    // The text is fetched before its size, since fetching may convert the encoding and the size
    // must describe the converted bytes. Using the size also keeps zero bytes inside the text.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index));
    std::string value = bytes != nullptr ? std::string(bytes, size) : std::string();
    if (!util::is_valid_utf8(value)) {
      fail("invalid UTF-8 at byte " + std::to_string(first_invalid_utf8_byte(value)));
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::int64_t> wide_integer(int index) {
    const int type = sqlite3_column_type(m_statement, index);
    if (type != SQLITE_INTEGER) {
      mismatch("INTEGER", type);
      return std::nullopt;
    }
    return sqlite3_column_int64(m_statement, index);
  }

  std::optional<std::int32_t> integer(int index) {
    const auto wide = wide_integer(index);
    if (!wide) return std::nullopt;
    const std::int64_t value = *wide;
    // 2147483648, one past the largest 32-bit value, is refused here; the cast alone would turn it
    // into -2147483648.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      fail("out of range integral type conversion attempted");
      return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
  }

  std::optional<double> real(int index) {
    const int type = sqlite3_column_type(m_statement, index);
    // A column of REAL affinity hands out even whole numbers as floats, so those pass; a value of
    // class INTEGER is refused, not widened.
    if (type != SQLITE_FLOAT) {
      mismatch("REAL", type);
      return std::nullopt;
    }
    return sqlite3_column_double(m_statement, index);
  }

  bool is_null(int index) const { return sqlite3_column_type(m_statement, index) == SQLITE_NULL; }

  // In members that are not optional, NULL becomes empty or zero and cannot be told from a stored
  // empty text or 0. On a failed decode the member keeps its value, and the recorded error decides
  // the outcome.
  void decode(int index, std::string& out) {
    if (is_null(index)) {
      out.clear();
    } else if (auto value = text(index)) {
      out = std::move(*value);
    }
  }

  void decode(int index, std::optional<std::string>& out) {
    if (is_null(index)) {
      out.reset();
    } else {
      // A failed decode also gives an absent value, but the error is set by then, so finish() does
      // not pass it off as NULL.
      out = text(index);
    }
  }

  void decode(int index, std::int32_t& out) {
    if (is_null(index)) {
      out = 0;
    } else if (auto value = integer(index)) {
      out = *value;
    }
  }

  void decode(int index, std::int64_t& out) {
    if (is_null(index)) {
      out = 0;
    } else if (auto value = wide_integer(index)) {
      out = *value;
    }
  }

  void decode(int index, std::optional<std::int32_t>& out) {
    if (is_null(index)) {
      out.reset();
    } else {
      out = integer(index);
    }
  }

  void decode(int index, std::optional<double>& out) {
    if (is_null(index)) {
      out.reset();
    } else {
      out = real(index);
    }
  }

  sqlite3_stmt* m_statement;
  const std::vector<int>& m_layout;
  std::size_t m_field = 0;
  std::string_view m_column;
  std::optional<util::Error> m_error;
};

}  // namespace

template <RowRecord R>
RowLayout<R>::RowLayout(sqlite3_stmt* statement) : m_statement(statement) {
  // Only a vehicle for walking the field list; the locator ignores its values.
  R row;
  ColumnLocator locator(statement, m_columns);
  columns(row, locator);
}

template <RowRecord R>
util::Result<R> RowLayout<R>::read() const {
  R row;
  // Each row needs a new reader, as the field position and the error start afresh with it.
  FieldReader reader(m_statement, m_columns);
  columns(row, reader);
  return reader.finish(std::move(row));
}

#define LUMENWICK_INSTANTIATE_ROW_LAYOUT(Row) template class RowLayout<Row>;
LUMENWICK_ROW_RECORDS(LUMENWICK_INSTANTIATE_ROW_LAYOUT)
#undef LUMENWICK_INSTANTIATE_ROW_LAYOUT

util::Error column_decode_error(std::string_view column, std::string_view reason) {
  return util::Error{"error occurred while decoding column \"" + std::string(column) +
                     "\": " + std::string(reason)};
}

std::string type_mismatch(std::string_view expected, int found_type) {
  return "mismatched types; expected " + std::string(expected) + ", found " +
         std::string(storage_class_name(found_type));
}

void log_unreadable_row(sqlite3_stmt* statement, const util::Error& error) {
  std::string id = "?";
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    if (name == nullptr || std::string_view(name) != "id") continue;
    // This accepts what the strict reader refuses: an integer id 12 is logged as "12", and a NULL
    // id leaves the "?".
    if (const unsigned char* text = sqlite3_column_text(statement, i)) {
      id = reinterpret_cast<const char*>(text);
    }
    // The first "id" column settles it, even when NULL, so an id from a later joined table is not
    // logged in its place.
    break;
  }
  util::log_line(util::LogLevel::Warn, "services::database",
                 "[Database] Skipped unreadable row " + id + ": " + error.message);
}

}  // namespace lumenwick::database
