// The run registry as kivo keeps it, from outside: each archived run
// recorded with the facts its file keeps (as --list-archive shows them) and
// its summary figures, a rebuild from the files giving the same rows, the
// prompt's judgements kept as a history, a PostgreSQL server stopped during
// two runs losing nothing, two kivos writing one registry, and bad
// --registry values refused at start with the URL named and its password
// masked.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "Database.h"
#include "http_client.h"
#include "kivo_process.h"
#include "pg_cluster.h"
#include "registry_test_support.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string simulate(const std::string& directory, int run, std::vector<std::string> options = {}) {
  const std::string path = directory + "/run" + std::to_string(run) + ".kevt";
  std::vector<std::string> argv = {KIVO_SIM, "--events", "300", "--run", std::to_string(run),
                                   "--seed", std::to_string(run), "-o", path};
  argv.insert(argv.end(), options.begin(), options.end());
  const Finished made = run_program(argv);
  EXPECT_EQ(made.status, 0) << made.err;
  return path;
}

json exported(const std::string& registry) {
  const Finished answer = run_program({KIVO_BIN, "--registry", registry, "--export", "json"});
  EXPECT_EQ(answer.status, 0) << answer.err;
  return json::parse(answer.out, nullptr, false);
}

// The rows without the time each was written.
json facts_of(json runs) {
  for (json& run : runs) run.erase("recorded_at");
  return runs;
}

// --list-archive's line of each run: run, file, first and last event, data events, verdict, version,
// and "cut short" when the run had no end-of-run event.
std::vector<std::vector<std::string>> listed(const std::string& archive) {
  const Finished answer = run_program({KIVO_BIN, "--list-archive", archive});
  EXPECT_EQ(answer.status, 0) << answer.err;
  static const std::regex line(R"(^ +(\d+)  (\S+)  (\S+)  (\S+) +(\d+)  (\S+) +(\S+)(  cut short: no end-of-run event)?$)");
  std::vector<std::vector<std::string>> rows;
  std::istringstream text(answer.out);
  for (std::string row; std::getline(text, row);) {
    std::smatch match;
    if (std::regex_match(row, match, line))
      rows.push_back({match[1], match[2], match[3], match[4], match[5], match[6], match[7],
                      match[8].matched ? "cut short" : ""});
  }
  return rows;
}


class Scratch {
 public:
  Scratch() : path(temporary_directory()) {}
  ~Scratch() { fs::remove_all(path); }
  std::string archive(const std::string& name = "runs") const {
    const std::string directory = path + "/" + name;
    fs::create_directories(directory);
    return directory;
  }
  const std::string path;
};

TEST(RegistrySession, EachRunIsRecordedWithTheFactsItsFileKeepsAndARebuildGivesTheSameRows) {
  const Scratch scratch;
  const std::string archive = scratch.archive();
  const Finished archived = run_program(
      {KIVO_BIN, "-b", "-q", "--name", "stand A", "--archive", archive,
       simulate(scratch.path, 1, {"--end-run", "--beam-col", "2000"}),
       simulate(scratch.path, 2, {"--end-run", "--missing-packet", "0.1"}), simulate(scratch.path, 3, {"--end-run"}),
       simulate(scratch.path, 4)});
  ASSERT_EQ(archived.status, 0) << archived.err;
  const std::string registry = archive + "/registry.sqlite";
  const json rows = exported(registry);
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 4u) << rows.dump(1);

  const std::vector<std::vector<std::string>> files = listed(archive);
  ASSERT_EQ(files.size(), 4u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const json& row = rows[i];
    EXPECT_EQ(std::to_string(row["run"].get<int>()), files[i][0]);
    EXPECT_EQ(row["file"], files[i][1]);
    EXPECT_EQ(row["first_event"], files[i][2]);
    EXPECT_EQ(row["last_event"], files[i][3]);
    EXPECT_EQ(std::to_string(row["data_events"].get<long>()), files[i][4]);
    EXPECT_EQ(row["overall"], files[i][5]);
    EXPECT_EQ(row["kivo_version"], files[i][6]);
    EXPECT_EQ(row["stand"], "stand A");
    EXPECT_EQ(row["path"], fs::canonical(archive).string() + "/" + files[i][1]);
    EXPECT_EQ(row["bytes"].get<long long>(), static_cast<long long>(fs::file_size(archive + "/" + files[i][1])));
    EXPECT_EQ(row["begin_seen"], true);
    EXPECT_EQ(row["end_seen"], i < 3) << "run 4 was cut short";
    EXPECT_EQ(row["end_seen"], files[i][7].empty()) << "cut short as the listing tells";
    EXPECT_GE(row["verdicts"].size(), 20u) << "every check per stave: " << row["verdicts"].dump();
    const json& figures = row["figures"];
    for (int s = 0; s < 4; ++s) {
      const std::string stave = std::to_string(s);
      for (const std::string name : {"hits_per_event_", "beam_column_", "beam_row_", "beam_width_column_",
                                     "beam_width_row_", "hot_pixels_"})
        EXPECT_TRUE(figures.contains(name + stave)) << name << stave << ": " << figures.dump();
      EXPECT_GT(figures.value("hits_per_event_" + stave, 0.0), 1.0);
    }
    EXPECT_TRUE(figures.contains("missing_packet_fraction"));
  }
  EXPECT_NEAR(rows[0]["figures"]["beam_column_0"].get<double>(), 2000, 60) << "the beam where run 1 had it";
  EXPECT_NEAR(rows[2]["figures"]["beam_column_0"].get<double>(), 4608, 60);
  EXPECT_NEAR(rows[1]["figures"]["missing_packet_fraction"].get<double>(), 0.1, 0.05);
  EXPECT_EQ(rows[0]["figures"]["missing_packet_fraction"].get<double>(), 0.0);
  EXPECT_EQ(rows[0]["figures"]["hot_pixels_0"].get<double>(), 3.0) << "the simulator's three hot pixels";

  const std::string fresh = scratch.path + "/fresh.sqlite";
  const Finished rebuilt = run_program({KIVO_BIN, "--registry", fresh, "--rebuild", archive});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_NE(rebuilt.err.find("4 runs of " + archive + " recorded in " + fresh), std::string::npos) << rebuilt.err;
  EXPECT_EQ(facts_of(exported(fresh)), facts_of(rows)) << "the same rows from the files";
  // Again into the live registry: idempotent.
  ASSERT_EQ(run_program({KIVO_BIN, "--registry", registry, "--rebuild", archive}).status, 0);
  EXPECT_EQ(facts_of(exported(registry)), facts_of(rows));

  const Finished csv = run_program({KIVO_BIN, "--registry", registry, "--export", "csv", "--since", "2000-01-01"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 5) << csv.out;
  EXPECT_TRUE(csv.out.starts_with("stand,run,file,path,bytes,first_event,")) << csv.out;
  EXPECT_NE(csv.out.find(",hits_per_event_0,"), std::string::npos);
  const Finished none = run_program({KIVO_BIN, "--registry", registry, "--export", "csv", "--since", "2999-01-01"});
  EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 1) << "the header alone: " << none.out;
}

// Enough events for tracks through the beam's chips (3 to 5); chip 4 of
// stave 1 dead: its tracks find nothing, its neighbours everything.
TEST(RegistrySession, TheTracksGiveEachChipOfTheBeamItsEfficiency) {
  const Scratch scratch;
  const std::string archive = scratch.archive();
  const std::string stream = scratch.path + "/run1.kevt";
  ASSERT_EQ(run_program({KIVO_SIM, "--events", "3000", "--run", "1", "--seed", "1", "--end-run", "--dead-chip", "1:4",
                         "-o", stream}).status, 0);
  const Finished archived = run_program({KIVO_BIN, "-b", "-q", "--archive", archive, stream});
  ASSERT_EQ(archived.status, 0) << archived.err;
  const json rows = exported(archive + "/registry.sqlite");
  ASSERT_EQ(rows.size(), 1u);
  const json& figures = rows[0]["figures"];
  ASSERT_TRUE(figures.contains("efficiency_1_4")) << figures.dump();
  EXPECT_LT(figures["efficiency_1_4"].get<double>(), 0.05);
  for (const char* name : {"efficiency_1_3", "efficiency_1_5", "efficiency_0_4", "efficiency_2_4", "efficiency_3_4"})
    EXPECT_GT(figures.value(name, 0.0), 0.9) << name << ": " << figures.dump();
  EXPECT_FALSE(figures.contains("efficiency_1_0")) << "no track crossed chip 0: no figure";

  const std::string fresh = scratch.path + "/fresh.sqlite";
  ASSERT_EQ(run_program({KIVO_BIN, "--registry", fresh, "--rebuild", archive}).status, 0);
  EXPECT_EQ(exported(fresh)[0]["figures"], figures) << "read back from the run file";
  const Finished csv = run_program({KIVO_BIN, "--archive", archive, "--export", "csv"});
  EXPECT_NE(csv.out.find(",efficiency_1_4,"), std::string::npos) << csv.out;
}

TEST(RegistrySession, JudgementsAtThePromptAreKeptWithTheirUserAndTime) {
  const Scratch scratch;
  const std::string archive = scratch.archive();
  const Finished archived =
      run_program({KIVO_BIN, "-b", "-q", "--archive", archive, simulate(scratch.path, 31, {"--end-run"})});
  ASSERT_EQ(archived.status, 0) << archived.err;
  const Finished certified = run_program({KIVO_BIN, "-b", "-q", "--archive", archive, "-e",
                                          "certify(31, \"Bad\", \"beam mistuned\")", "-e",
                                          "certify(31, \"not for analysis\", \"beam mistuned, rerun\")"});
  ASSERT_EQ(certified.status, 0) << certified.err;
  EXPECT_NE(certified.err.find("certified Bad by "), std::string::npos) << certified.err;
  const Finished refused =
      run_program({KIVO_BIN, "-b", "-q", "--archive", archive, "-e", "certify(31, \"Excellent\", \"\")"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is not Good, Bad or not for analysis"), std::string::npos) << refused.err;
  const Finished unknown = run_program({KIVO_BIN, "-b", "-q", "--archive", archive, "-e", "certify(99, \"Good\")"});
  EXPECT_NE(unknown.err.find("the judgement of run 99 is not stored"), std::string::npos) << unknown.err;
  const Finished without = run_program({KIVO_BIN, "-b", "-q", "-e", "certify(31, \"Good\")"});
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.err.find("no run registry"), std::string::npos) << without.err;

  const json rows = exported(archive + "/registry.sqlite");
  ASSERT_EQ(rows.size(), 1u);
  const json& history = rows[0]["certifications"];
  ASSERT_EQ(history.size(), 2u) << history.dump();
  EXPECT_EQ(history[0]["verdict"], "Bad");
  EXPECT_EQ(history[0]["comment"], "beam mistuned");
  EXPECT_EQ(history[1]["verdict"], "not for analysis");
  EXPECT_FALSE(history[1]["user"].get<std::string>().empty());
  EXPECT_TRUE(
      std::regex_match(history[1]["at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  const Finished csv = run_program({KIVO_BIN, "--archive", archive, "--export", "csv"});
  EXPECT_NE(csv.out.find(",not for analysis,\"beam mistuned, rerun\","), std::string::npos)
      << "the latest: " << csv.out;
}

TEST(RegistrySession, BadRegistriesAreRefusedAtStartNamingThemWithoutTheirPassword) {
  const Scratch scratch;
  const std::string archive = scratch.archive();
  // With a run waiting: a refusal comes before any event, so no run file is written.
  const std::string stream = simulate(scratch.path, 1, {"--end-run"});
  auto start = [&](const std::string& registry) {
    return run_program({KIVO_BIN, "-b", "-q", "--archive", archive, "--registry", registry, stream});
  };
  const Finished unparsable = start("postgresql://kivo:hunter22@db.example.org:port/runs");
  EXPECT_EQ(unparsable.status, 2);
  EXPECT_NE(unparsable.err.find("postgresql://kivo:***@db.example.org:port/runs"), std::string::npos)
      << unparsable.err;
  const Finished other = start("mysql://kivo:hunter22@db/runs");
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("neither a file path"), std::string::npos) << other.err;
  // Given empty (an unset variable in a script): no registry, not the archive's own.
  const Finished empty = start("");
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("--registry: no registry given"), std::string::npos) << empty.err;

  const std::string notes = scratch.path + "/notes.txt";
  std::ofstream(notes) << std::string(200, 'n');
  const Finished not_database = start(notes);
  EXPECT_EQ(not_database.status, 2);
  EXPECT_NE(not_database.err.find(notes + ": not an SQLite database"), std::string::npos) << not_database.err;

  const std::string measurements = scratch.path + "/measurements.sqlite";
  {
    registry::RegistryUrl url;
    registry::parse_registry_url(measurements, url);
    registry::connect(url, 1000)->execute("CREATE TABLE measurements (value REAL)");
  }
  const Finished foreign = start(measurements);
  EXPECT_EQ(foreign.status, 2);
  EXPECT_NE(foreign.err.find(measurements + ": not a kivo run registry: it holds a table 'measurements'"),
            std::string::npos)
      << foreign.err;

  const std::string newer = scratch.path + "/newer.sqlite";
  ASSERT_EQ(run_program({KIVO_BIN, "--registry", newer, "--rebuild", archive}).status, 0);
  {
    registry::RegistryUrl url;
    registry::parse_registry_url(newer, url);
    registry::connect(url, 1000)->execute("UPDATE kivo_schema SET version = 7");
  }
  const Finished newer_start = start(newer);
  EXPECT_EQ(newer_start.status, 2);
  EXPECT_NE(newer_start.err.find(newer + ": registry schema version 7 is from a newer kivo"), std::string::npos)
      << newer_start.err;
  EXPECT_EQ(run_program({KIVO_BIN, "--registry", newer, "--export", "csv"}).status, 2);

  EXPECT_FALSE(std::filesystem::exists(archive + "/run1.root")) << "an event was processed before the refusal";
  EXPECT_EQ(run_program({KIVO_BIN, "-b", "-q", "--archive", archive, "--no-registry", "--registry", notes}).status, 2);
  const std::string alone = scratch.path + "/alone";
  fs::create_directories(alone);
  ASSERT_EQ(run_program({KIVO_BIN, "-b", "-q", "--archive", alone, "--no-registry", stream}).status, 0);
  EXPECT_TRUE(fs::exists(alone + "/run1.root"));
  EXPECT_FALSE(fs::exists(alone + "/registry.sqlite")) << "--no-registry: the archive alone";

  const Finished no_archive = run_program({KIVO_BIN, "-b", "-q", "--registry", newer});
  EXPECT_EQ(no_archive.status, 2);
  EXPECT_NE(no_archive.err.find("give --archive DIR too"), std::string::npos) << no_archive.err;
  EXPECT_EQ(run_program({KIVO_BIN, "--registry", scratch.path + "/none.sqlite", "--export", "csv"}).status, 2);
  EXPECT_EQ(run_program({KIVO_BIN, "--registry", newer, "--export", "xml"}).status, 2);
  EXPECT_EQ(run_program({KIVO_BIN, "--archive", archive, "--export", "csv", "--since", "May"}).status, 2);

  // A server that does not answer is no start-up error: the runs wait, and the password stays hidden.
  const Finished away = run_program({KIVO_BIN, "-b", "-q", "--archive", archive, "--registry",
                                     "postgresql://kivo:hunter22@127.0.0.1:1/runs", simulate(scratch.path, 8)});
  EXPECT_EQ(away.status, 0) << away.err;
  EXPECT_EQ(away.err.find("hunter22"), std::string::npos) << away.err;
  EXPECT_NE(away.err.find("postgresql://kivo:***@127.0.0.1:1/runs"), std::string::npos) << away.err;
  EXPECT_NE(away.err.find("1 row waits in " + archive + "/registry-pending"), std::string::npos) << away.err;

  const Finished help = run_program({KIVO_BIN, "--help"});
  EXPECT_NE(help.out.find(".pgpass"), std::string::npos);
  EXPECT_NE(help.out.find("PGPASSFILE"), std::string::npos);
}

// Rows of the registry `url`, by stand and run.
std::set<std::pair<std::string, int>> runs_in(const std::string& url) {
  std::set<std::pair<std::string, int>> runs;
  for (const json& row : exported(url)) runs.emplace(row["stand"].get<std::string>(), row["run"].get<int>());
  return runs;
}

// kivo follows the data acquisition on its standard input; the server stops
// for two runs and starts again: every run is in its file and in the
// registry, and /metrics counted the rows that waited.
TEST(RegistrySession, APostgresqlServerStoppedForTwoRunsLosesNothing) {
  std::string skip;
  PgCluster server = PgCluster::started_private(skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string error;
  const Scratch scratch;
  const std::string archive = scratch.archive();
  std::vector<std::string> streams;
  for (int run = 1; run <= 4; ++run) streams.push_back(read_file(simulate(scratch.path, run, {"--end-run"})));
  LiveProcess kivo({KIVO_BIN, "-q", "--port", "0", "--archive", archive, "--registry", server.url(), "-"});
  ASSERT_TRUE(kivo.wait_for_err("display at http://")) << kivo.err();
  const std::smatch port_match = [&] {
    std::smatch match;
    std::regex_search(kivo.err(), match, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"));
    return match;
  }();
  const int port = std::stoi(port_match[1]);
  auto archived = [&](int run) { return fs::exists(archive + "/run" + std::to_string(run) + ".root"); };
  kivo.write(streams[0]);
  ASSERT_TRUE(eventually([&] { return archived(1) && runs_in(server.url()).size() == 1; })) << kivo.err();
  ASSERT_TRUE(server.stop(error)) << error;
  kivo.write(streams[1]);
  kivo.write(streams[2]);
  ASSERT_TRUE(kivo.wait_for_err("cannot write to")) << kivo.err();
  ASSERT_TRUE(eventually([&] { return archived(3); })) << kivo.err();
  std::string metrics;
  EXPECT_TRUE(eventually([&] {
    metrics = http_request(port, "GET", "/metrics").body;
    return std::regex_search(metrics, std::regex(R"(\nkivo_registry_pending_rows 2\n)"));
  })) << "the rows that wait are counted: " << metrics;
  ASSERT_TRUE(server.start(error)) << error;
  kivo.write(streams[3]);
  kivo.close_input();
  EXPECT_EQ(kivo.wait(), 0) << kivo.err();
  for (int run = 1; run <= 4; ++run) EXPECT_TRUE(archived(run)) << run;
  const std::string messages = kivo.err();
  std::size_t told = 0;
  for (std::size_t at = messages.find("cannot write to"); at != std::string::npos;
       at = messages.find("cannot write to", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << "said once: " << messages;
  // The rows of the runs that came while it was down, and of any that came before it was tried again.
  EXPECT_TRUE(std::regex_search(messages, std::regex("is back: [234] rows that waited written"))) << messages;
  EXPECT_EQ(runs_in(server.url()).size(), 4u);
  server.stop(error);
  server.remove();
}

// Two stands record their runs at once in one registry, on PostgreSQL and in
// one SQLite file: every run of both is there.
TEST(RegistrySession, TwoKivosWritingOneRegistryLoseNothing) {
  const Scratch scratch;
  std::vector<std::string> registries = {scratch.path + "/shared.sqlite"};
  std::string skip;
  const std::string database = shared_database("t_two_kivos_" + std::to_string(::getpid()), skip);
  if (skip.empty()) registries.push_back(database);
  std::vector<std::string> streams;
  for (int run = 1; run <= 3; ++run) streams.push_back(simulate(scratch.path, run, {"--end-run"}));
  for (const std::string& registry : registries) {
    std::vector<std::unique_ptr<LiveProcess>> kivos;
    for (const char* stand : {"north", "south"}) {
      const std::string archive = scratch.archive(stand + registry.substr(registry.size() - 6));
      std::vector<std::string> argv = {KIVO_BIN, "-b", "-q", "--name", stand, "--archive", archive,
                                       "--registry", registry};
      argv.insert(argv.end(), streams.begin(), streams.end());
      kivos.push_back(std::make_unique<LiveProcess>(argv));
    }
    for (auto& kivo : kivos) EXPECT_EQ(kivo->wait(), 0) << kivo->err();
    const auto runs = runs_in(registry);
    EXPECT_EQ(runs.size(), 6u) << registry;
    for (const char* stand : {"north", "south"})
      for (int run = 1; run <= 3; ++run) EXPECT_TRUE(runs.count({stand, run})) << registry << " " << stand << run;
  }
  if (!skip.empty()) GTEST_SKIP() << "SQLite done; " << skip;
}

}  // namespace
}  // namespace kivo::test
