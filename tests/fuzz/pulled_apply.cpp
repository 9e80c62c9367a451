// A pulled record, as the sync hands it to the local tables once opened: the first byte picks the
// entity type, the rest is the record's JSON text. Each is applied, twice, to one real encrypted
// database in a temporary folder, so that what earlier inputs wrote is there for later ones.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/database/open.hpp"
#include "core/models/enums.hpp"
#include "core/util/json_read.hpp"
#include "core/util/line_sink.hpp"
#include "desktop/services/sync/apply/apply.hpp"
#include "tests/fuzz/fuzz.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/memory_secret_store.hpp"

namespace {

using namespace lumenwick;
using models::SyncEntity;

constexpr std::array kEntities = {
    SyncEntity::Task,
    SyncEntity::FocusSession,
    SyncEntity::RecurrenceRule,
    SyncEntity::TaskOccurrence,
    SyncEntity::MedicationProfile,
    SyncEntity::DoseLog,
    SyncEntity::SleepLog,
    SyncEntity::MoodEntry,
    SyncEntity::SymptomEntry,
    SyncEntity::ThoughtTrapEntry,
    SyncEntity::UserStats,
    SyncEntity::UserSettings,
    SyncEntity::Progression,
};

struct World {
  World() {
    // In memory where there is such a folder: every applied record commits, and a commit's sync
    // to a disk would make the run crawl.
    const std::filesystem::path shm = "/dev/shm";
    std::error_code no_shm;
    const auto base =
        std::filesystem::is_directory(shm, no_shm) ? shm : std::filesystem::temp_directory_path();
    std::string pattern = (base / "lumenwick-pulled-apply-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    std::FILE* id = std::fopen((folder / "machine-id").c_str(), "w");
    fuzz::require(id != nullptr, "the machine id is written");
    std::fputs("0123456789abcdef0123456789abcdef\n", id);
    std::fclose(id);
    database::OpenContext context;
    context.data_dir = folder / "data";
    context.secret_store = &secrets;
    context.machine_id = {folder / "machine-id", folder / "no-such-machine-id"};
    context.clock = &clock;
    auto opened = database::init(context);
    fuzz::require(opened.has_value(), "the database opens");
    pool = *opened;
    desktop::services::sync::ApplyContext apply{
        .clock = clock,
        .device_id = [](database::Pool&) -> util::Result<std::string> {
          return std::string("fuzz-device");
        },
        .is_takeover_for_session = [](std::string_view) { return false; },
        .active = &active,
    };
    registry = desktop::services::sync::make_apply_registry(std::move(apply));
  }
  ~World() {
    pool.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  test::MemorySecretStore secrets;
  test::FakeClock clock;
  desktop::ActiveSession active;
  std::shared_ptr<database::Pool> pool;
  desktop::services::sync::ApplyRegistry registry;
};

World& world() {
  static World* made = [] {
    // The rules' log and output lines would drown the fuzzer's own.
    util::set_line_sink([](util::Stream, std::string_view) {});
    util::set_log_sink([](util::LogLevel, std::string_view, std::string_view) {});
    auto* w = new World();
    std::atexit([] { delete &world(); });
    return w;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  const SyncEntity entity = kEntities[data[0] % kEntities.size()];
  auto record = util::parse_json_document(fuzz::as_text(data + 1, size - 1));
  if (!record) return 0;
  const auto* apply = w.registry.find(entity);
  fuzz::require(apply != nullptr, "every entity type has a rule");
  // A record applied again must meet what it wrote the first time without harm.
  (void)(*apply)(*w.pool, *record);
  (void)(*apply)(*w.pool, *record);
  return 0;
}
