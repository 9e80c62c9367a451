// The device identity kept in the key-value store.
#include "core/device.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/database/wipe.hpp"
#include "core/models/record_json.hpp"
#include "core/util/line_sink.hpp"
#include "tests/core/database/db_fixture.hpp"

namespace lumenwick::test {
namespace {

// Records the SQL that the pool runs, so a test can check how an identity was obtained as well as
// what it is. Calling statements() returns what was recorded since the last call and starts over.
class device_identity : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = m_env.context();
    // The observer goes into the context before the pool is opened from it. It takes the lock
    // because callers on several threads can run statements at the same time.
    context.pool.observer = [this](std::string_view sql) {
      std::lock_guard lock(m_mutex);
      m_statements.emplace_back(sql);
    };
    auto pool = database::init(context);
    ASSERT_TRUE(pool.has_value()) << pool.error().message;
    m_pool = *pool;
    statements();  // forget the opening's own
  }

  std::vector<std::string> statements() {
    std::lock_guard lock(m_mutex);
    // Hands out the list and leaves an empty one in a single step under the lock, so no statement
    // is lost or returned twice.
    return std::exchange(m_statements, {});
  }

  void set(const std::string& key, const std::string& value) {
    auto connection = m_pool->acquire();
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(database::execute(**connection,
                                  "INSERT OR REPLACE INTO key_value_store (key, value) "
                                  "VALUES (?, ?)",
                                  key, value)
                    .has_value());
  }

  DatabaseEnv m_env;
  std::shared_ptr<database::Pool> m_pool;
  std::mutex m_mutex;
  std::vector<std::string> m_statements;
};

// The id as the fuller operation finds it.
util::Result<std::string> id_from_info(database::Pool& pool) {
  // Returns the same type as get_or_create_device_id, which lets the tests choose between the two
  // in one expression.
  LW_TRY_ASSIGN(auto info, device::get_device_info(pool));
  return info.device_id;
}

// Looks at the first word in upper case. Other statements, such as DELETE or BEGIN, are not
// counted as writes here.
bool is_write(const std::string& sql) {
  return sql.starts_with("INSERT") || sql.starts_with("CREATE") || sql.starts_with("UPDATE");
}

TEST_F(device_identity, FirstCallStoresAVersion4IdAndLaterCallsOnlyRead) {
  auto first = device::get_or_create_device_id(*m_pool);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
  // Letters must be in lower case.
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(one(*m_pool, "SELECT value FROM key_value_store WHERE key = 'device_id'"), *first);
  // The check just above has added its own SELECT to the list, but at the end, so front() is still
  // the first statement of the call under test.
  const auto created = statements();
  EXPECT_FALSE(created.empty());
  // EXPECT does not stop the test, so the emptiness test is repeated to keep front() off an empty
  // list.
  EXPECT_TRUE(created.empty() || !is_write(created.front())) << "the read comes first";

  for (int call = 0; call < 2; ++call) {
    auto again = call == 0 ? device::get_or_create_device_id(*m_pool) : id_from_info(*m_pool);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, *first);
    // The list is drained on each pass, so each of the two functions is judged by its own
    // statements.
    for (const auto& sql : statements()) EXPECT_FALSE(is_write(sql)) << sql;
  }
}

TEST_F(device_identity, DefaultNameComesFromTheStoredId) {
  // The name takes the first four characters of the id, or all of a shorter one. They are
  // characters, not bytes: the last id starts with four that fill eight bytes, and a cut after
  // four bytes would split the second accented letter.
  const struct {
    const char* id;
    const char* name;
  } cases[] = {
      {"abc", "Linux (abc)"},
      {"3f2a91c4-0000-4000-8000-000000000000", "Linux (3f2a)"},
      {"", "Linux ()"},
      {"\xc3\xa9t\xc3\xa9\xe2\x82\xacxyz", "Linux (\xc3\xa9t\xc3\xa9\xe2\x82\xac)"},  // characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    set("device_id", c.id);
    auto info = device::get_device_info(*m_pool);
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->device_id, c.id);  // returned as stored, never checked
    EXPECT_EQ(info->device_name, c.name);
  }
}

TEST_F(device_identity, StoredNameOverridesTheDefaultUnlessBlank) {
  set("device_id", "3f2a91c4-0000-4000-8000-000000000000");
  // Blank covers the empty text, spaces, tabs, line breaks and the no-break space, which is the
  // two bytes c2 a0. A name with anything else in it is returned as stored, with its outer spaces
  // kept.
  const struct {
    std::optional<std::string> stored;
    std::string name;
  } cases[] = {
      {std::nullopt, "Linux (3f2a)"}, {"", "Linux (3f2a)"}, {" \t  ", "Linux (3f2a)"},
      {"\xc2\xa0\n", "Linux (3f2a)"}, {"  x  ", "  x  "},   {"Desk", "Desk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    // Removes the name left by the previous case, so the absent case really has no row.
    ASSERT_TRUE(exec(*m_pool, "DELETE FROM key_value_store WHERE key = 'device_name'").has_value());
    if (c.stored) set("device_name", *c.stored);
    auto info = device::get_device_info(*m_pool);
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->device_name, c.name);
  }
}

TEST_F(device_identity, ResponseHasIdThenName) {
  EXPECT_EQ(models::to_json(device::DeviceInfo{"3f2a", "Linux (3f2a)"}),
            R"j({"deviceId":"3f2a","deviceName":"Linux (3f2a)"})j");
  EXPECT_EQ(device::get_platform_label(), "Linux");
}

TEST_F(device_identity, IdentitySurvivesTheWipeOfUserData) {
  set("device_name", "Desk");
  auto before = device::get_device_info(*m_pool);
  ASSERT_TRUE(before.has_value()) << before.error().message;

  const auto previous = util::set_line_sink([](util::Stream, std::string_view) {});
  auto wiped = database::clear_all_user_data(*m_pool);
  // Put back before the assertion, which would otherwise leave the silent sink in place for later
  // tests when it fails.
  util::set_line_sink(previous);
  ASSERT_TRUE(wiped.has_value()) << wiped.error().message;

  auto after = device::get_device_info(*m_pool);
  ASSERT_TRUE(after.has_value()) << after.error().message;
  // Covers the name as well as the id. The name "Desk" was stored, so a default made from the id
  // would not match.
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(device::get_or_create_device_id(*m_pool).value(), before->device_id);
}

TEST_F(device_identity, MissingTableFailsBeforeAnythingIsCreated) {
  ASSERT_TRUE(exec(*m_pool, "DROP TABLE key_value_store").has_value());
  // Both functions must report the missing table from their read, and the count shows that neither
  // created it to recover.
  for (const bool info : {false, true}) {
    SCOPED_TRACE(info);
    const auto error = info ? device::get_device_info(*m_pool).error().message
                            : device::get_or_create_device_id(*m_pool).error().message;
    EXPECT_EQ(error, "no such table: key_value_store (code: 1)");
    EXPECT_EQ(one(*m_pool, "SELECT count(*) FROM sqlite_master WHERE name = 'key_value_store'"),
              "0");
  }
}

TEST_F(device_identity, ConcurrentFirstCallersAgreeOnTheStoredId) {
  constexpr int kThreads = 8;
  // Sized in advance, so each thread writes to its own element and the vector does not move. The
  // shared error list needs a lock instead.
  std::vector<std::string> ids(kThreads);
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  {
    // The threads join when this vector goes out of scope at the end of the block, so the results
    // are complete before they are read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Odd threads use one function and even ones the other, so both can be the first to create
        // the id.
        auto id = i % 2 ? device::get_or_create_device_id(*m_pool) : id_from_info(*m_pool);
        if (id) {
          ids[i] = *id;
        } else {
          std::lock_guard lock(errors_mutex);
          errors.push_back(id.error().message);
        }
      });
    }
  }
  ASSERT_EQ(errors, std::vector<std::string>{});
  const std::string stored =
      one(*m_pool, "SELECT value FROM key_value_store WHERE key = 'device_id'");
  // The set folds equal ids together. One thread returning an id that was not the one stored would
  // add a second element.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>{stored});
}

}  // namespace
}  // namespace lumenwick::test
