// Reading, atomic writing and hashing against their peers, side by side:
//   - fs_compute_hash of a 1 GiB file against `openssl dgst -sha256`, each in
//     a process of its own so that peak memory (max RSS) is the operation's own;
//   - fs_write_file of 1 MiB (flushed) against a plain write + rename with no
//     flush;
//   - fs_read_file of a 50 MiB Markdown file through the JSON reply against
//     reading the file alone.
// Data files go to $FH_BENCH_DIR (default /tmp/fh-bench) and are made once.
//
//   storage_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// `storage_bench --hash-once FILE` hashes one file through fs_compute_hash
// and prints the digest; the hash benchmark runs it as its child.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "library/codec.h"
#include "library/commands.h"
#include "library/storage.h"
#include "platform/base/unique_fd.h"
#include "platform/base/utf8.h"

namespace {

namespace fs = std::filesystem;
using fh::library::Reply;

std::string g_self;  // this program's path

std::string bench_dir() {
  const char* d = std::getenv("FH_BENCH_DIR");
  std::string dir = d && *d ? d : "/tmp/fh-bench";
  fs::create_directories(dir);
  return dir;
}

Reply run(fh::rt::Task<Reply> task) {
  return boost::asio::co_spawn(fh::rt::workers(), std::move(task), boost::asio::use_future).get();
}

// A file of `size` bytes made by `fill` once, reused by later runs.
std::string data_file(const std::string& name, std::size_t size,
                      const std::function<void(std::ofstream&, std::size_t)>& fill) {
  const std::string path = bench_dir() + "/" + name;
  std::error_code ec;
  if (fs::file_size(path, ec) == size && !ec) return path;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    fill(out, size);
  }
  if (fs::file_size(path) != size) {
    std::cerr << "could not make " << path << "\n";
    std::exit(1);
  }
  return path;
}

std::string gib_file() {
  return data_file("hash-1GiB.bin", std::size_t{1} << 30, [](std::ofstream& out, std::size_t size) {
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t done = 0; done < size; done += block.size()) {
      for (auto& c : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  });
}

std::string markdown_file() {
  return data_file("read-50MiB.md", std::size_t{50} << 20, [](std::ofstream& out, std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
      text += "## Section " + std::to_string(i) + "\n\nSome *emphasis*, a [link](https://example.org/" +
              std::to_string(i) + "), \"quotes\", a tab\there, caf\xC3\xA9 \xE2\x80\x94 and `code`.\n\n";
      if (i % 7 == 0) text += "- item one\n- item two\n\n```\nfn main() {}\n```\n\n";
    }
    text.resize(size);
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(text.back()) >= 0xC0)
      text.back() = '.';  // do not end inside a multi-byte character
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  });
}

// Runs argv to its end with its standard output in `out`; its peak RSS in KiB.
long run_child(std::vector<std::string> args, std::string& out) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  fh::UniqueFd read_end(pipefd[0]);
  out.clear();
  char buf[4096];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// ---- hashing: ours against openssl, each in a process of its own ----

void hash_case(benchmark::State& state, bool ours) {
  const std::string file = gib_file();
  std::string out;
  long peak_kib = 0;
  for (auto _ : state) {
    peak_kib = ours ? run_child({g_self, "--hash-once", file}, out)
                    : run_child({"openssl", "dgst", "-sha256", "-r", file}, out);
    if (peak_kib < 0) {
      state.SkipWithError("the hashing process failed");
      return;
    }
  }
  if (out.size() < 64) state.SkipWithError("no digest");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{1} << 30));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}
void BM_Hash1GiB_ComputeHash(benchmark::State& state) { hash_case(state, true); }
void BM_Hash1GiB_OpensslDgst(benchmark::State& state) { hash_case(state, false); }
BENCHMARK(BM_Hash1GiB_ComputeHash)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Hash1GiB_OpensslDgst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- writing 1 MiB ----

std::string one_mib_content() {
  std::string s;
  while (s.size() < (1u << 20)) s += "A line of a document that is being edited, with caf\xC3\xA9.\n";
  s.resize(1u << 20);
  return s;
}

void BM_Write1MiB_FsWriteFile(benchmark::State& state) {
  const std::string dir = bench_dir() + "/write";
  fs::create_directories(dir);
  const std::string content = one_mib_content();
  fh::library::FolderHandle folder{"id", dir, "write"};
  for (auto _ : state) {
    Reply reply = run(fh::library::fs_write_file(folder, "doc.md", content));
    if (!reply) state.SkipWithError(reply.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Write1MiB_FsWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same write with no flush at all: what the flushes cost.
void BM_Write1MiB_NoFlushPeer(benchmark::State& state) {
  const std::string dir = bench_dir() + "/write";
  fs::create_directories(dir);
  const std::string content = one_mib_content();
  const std::string target = dir + "/peer.md", temp = dir + "/peer.md.tmp";
  for (auto _ : state) {
    fh::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd || ::write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
      state.SkipWithError("write failed");
    fd.reset();
    ::rename(temp.c_str(), target.c_str());
    benchmark::DoNotOptimize(fh::library::sha256_hex(content));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Write1MiB_NoFlushPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- reading 50 MiB ----

void BM_Read50MiB_FsReadFileToJson(benchmark::State& state) {
  const std::string dir = fs::path(markdown_file()).parent_path();
  fh::library::FolderHandle folder{"id", dir, "bench"};
  for (auto _ : state) {
    Reply reply = run(fh::library::fs_read_file(folder, "read-50MiB.md"));
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
    std::string text = boost::json::serialize(*reply);  // what the resolver sends to the page
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (50 << 20));
}
BENCHMARK(BM_Read50MiB_FsReadFileToJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the above: the command's reply before it is written as JSON,
// and the UTF-8 check alone.
void BM_Read50MiB_FsReadFileNoSerialize(benchmark::State& state) {
  const std::string dir = fs::path(markdown_file()).parent_path();
  fh::library::FolderHandle folder{"id", dir, "bench"};
  for (auto _ : state) {
    Reply reply = run(fh::library::fs_read_file(folder, "read-50MiB.md"));
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (50 << 20));
}
BENCHMARK(BM_Read50MiB_FsReadFileNoSerialize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Read50MiB_Utf8CheckOnly(benchmark::State& state) {
  std::ifstream in(markdown_file(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) benchmark::DoNotOptimize(fh::platform::is_valid_utf8(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_Read50MiB_Utf8CheckOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Read50MiB_FileAlone(benchmark::State& state) {
  const std::string path = markdown_file();
  for (auto _ : state) {
    fh::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    ::fstat(fd.get(), &st);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = ::read(fd.get(), bytes.data() + got, bytes.size() - got)) > 0;)
      got += static_cast<std::size_t>(n);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (50 << 20));
}
BENCHMARK(BM_Read50MiB_FileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_self = fs::canonical("/proc/self/exe").string();
  if (argc == 3 && std::string(argv[1]) == "--hash-once") {
    const std::string path = argv[2];
    const auto slash = path.rfind('/');
    Reply reply = run(fh::library::fs_compute_hash(path.substr(0, slash), path.substr(slash + 1)));
    if (!reply) {
      std::cerr << reply.error() << "\n";
      return 1;
    }
    std::cout << std::string(reply->get_string()) << "\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
