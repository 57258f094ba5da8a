// render_markdown: the renderer started, fed, read and judged.
#include "library/render.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "library/codec.h"
#include "library/folder_handle.h"
#include "library/piped_child.h"
#include "library/storage_error.h"
#include "platform/base/utf8.h"

namespace fh::library {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Documents from this size on get larger pipes (the kernel's usual maximum
// for unprivileged users).
constexpr std::size_t kLargeDocument = 256 * 1024;
constexpr std::size_t kLargePipe = 1024 * 1024;

constexpr std::array<std::string_view, 9> kFormats = {"html", "pdf", "docx",  "odt",     "latex",
                                                      "epub", "rtf", "plain", "revealjs"};

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Valid UTF-8 text without leading and trailing white space.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const platform::Utf8Char c = platform::decode_utf8(s, begin);
    if (!is_white_space(c.code_point)) break;
    begin += c.length;
  }
  while (end > begin) {
    std::size_t start = end - 1;  // back to the lead byte of the last character
    while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(platform::decode_utf8(s.substr(0, end), start).code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// One renderer run: the document going in, both outputs coming back and the
// process's exit, all at once on one strand. The first failure gives up on
// everything else; the renderer itself is left running.
struct Exchange {
  Exchange(PipedChild& c, std::string_view in) : child(c), input(in) {}

  PipedChild& child;
  std::string_view input;
  bool given_up = false;
  std::optional<std::string> write_error;  // the write of the document failed
  error_code wait_error;                   // the first failure among exit, stdout and stderr
  boost::json::string out_b64;             // standard output, encoded as it arrives
  std::string err;
  int status = 0;

  // Stops every pending operation. The renderer runs on: the child's owner
  // drains its outputs and reaps it in the background.
  void give_up() {
    if (given_up) return;
    given_up = true;
    error_code ignored;
    child.stdin_pipe().close(ignored);
    child.stdout_pipe().cancel(ignored);
    child.stderr_pipe().cancel(ignored);
    child.cancel_wait();
  }
};

Task<void> write_document(Exchange& x) {
  if (!x.input.empty()) {
    auto [ec, n] = co_await asio::async_write(x.child.stdin_pipe(), asio::buffer(x.input.data(), x.input.size()),
                                              asio::as_tuple(asio::use_awaitable));
    if (x.given_up) co_return;
    if (ec) {
      x.write_error = error_text(ec);
      x.give_up();
      co_return;
    }
    if (n != x.input.size()) {  // a write that accepted nothing
      x.write_error = "failed to write whole buffer";
      x.give_up();
      co_return;
    }
  }
  if (x.given_up) co_return;
  error_code ignored;
  x.child.stdin_pipe().close(ignored);  // the end of the document
}

Task<void> read_to_end(Exchange& x, PipedChild::Descriptor& pipe, std::string& into) {
  if (x.given_up) co_return;
  auto [ec, n] = co_await asio::async_read(pipe, asio::dynamic_buffer(into), asio::as_tuple(asio::use_awaitable));
  if (x.given_up) co_return;
  if (ec == asio::error::eof) {
    pipe.close(ec);
    co_return;
  }
  x.wait_error = ec;
  x.give_up();
}

// Reads standard output to its end and encodes it to base64 while the
// renderer still runs: whole groups of three bytes are encoded as they come,
// so the raw output is never held whole and encoding costs no extra wait.
Task<void> read_output_as_base64(Exchange& x) {
  constexpr std::size_t kChunk = 256 * 1024;
  std::vector<char> buf(kChunk);
  std::size_t carry = 0;  // bytes at the front of buf not yet encoded (fewer than 3)
  for (;;) {
    if (x.given_up) co_return;
    auto [ec, n] = co_await x.child.stdout_pipe().async_read_some(asio::buffer(buf.data() + carry, kChunk - carry),
                                                                  asio::as_tuple(asio::use_awaitable));
    if (x.given_up) co_return;
    if (ec == asio::error::eof) {
      x.out_b64.append(encode_base64(std::string_view(buf.data(), carry)));
      x.child.stdout_pipe().close(ec);
      co_return;
    }
    if (ec) {
      x.wait_error = ec;
      x.give_up();
      co_return;
    }
    std::size_t have = carry + n;
    std::size_t whole = have - have % 3;
    if (x.out_b64.max_size() - x.out_b64.size() < 4 * (whole / 3) + 4) {
      // Beyond what one reply string can hold (about 1.5 GiB of output).
      x.wait_error = error_code(EOVERFLOW, boost::system::system_category());
      x.give_up();
      co_return;
    }
    x.out_b64.append(encode_base64(std::string_view(buf.data(), whole)));
    carry = have - whole;
    std::memmove(buf.data(), buf.data() + whole, carry);
  }
}

Task<void> wait_for_exit(Exchange& x) {
  auto status = co_await x.child.wait();
  if (status) {
    x.status = *status;
    co_return;
  }
  if (x.given_up) co_return;
  x.wait_error = status.error();
  x.give_up();
}

// Steps 6 to 12, on a strand of their own.
Task<Reply> run_renderer(SpawnRequest request, std::string markdown, std::string format) {
  auto ex = co_await asio::this_coro::executor;
  auto spawned = PipedChild::spawn(ex, request);
  if (!spawned) co_return fail("failed to launch quarrystamp sidecar: " + os_error_text(spawned.error()));
  PipedChild child = std::move(*spawned);
  if (!child.stdin_pipe().is_open()) co_return fail("sidecar stdin unavailable");

  Exchange x{child, markdown};
  // Renderers' output is usually of the order of their input: room for that
  // much up front saves regrowing (untouched room costs no memory).
  x.out_b64.reserve(std::min(4 * ((markdown.size() + 2) / 3) + 4, x.out_b64.max_size() / 2));
  using namespace asio::experimental::awaitable_operators;
  // Named before awaiting: g++ 12 may destroy a temporary made inside a
  // co_await expression twice.
  auto all_at_once =
      write_document(x) && read_output_as_base64(x) && read_to_end(x, child.stderr_pipe(), x.err) && wait_for_exit(x);
  co_await std::move(all_at_once);

  if (x.write_error) co_return fail("writing markdown to sidecar: " + *x.write_error);
  if (x.wait_error) co_return fail("waiting on quarrystamp sidecar: " + error_text(x.wait_error));
  if (!WIFEXITED(x.status) || WEXITSTATUS(x.status) != 0) {
    co_return fail("quarrystamp could not render '" + format +
                   "': " + std::string(trim_white_space(platform::utf8_lossy(x.err))));
  }
  boost::json::object result;
  result.emplace("data_b64", std::move(x.out_b64));
  co_return ok(std::move(result));
}

// A text holding a NUL byte names no directory (the system calls would see
// only the text before it).
bool names_directory(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> template_for_format(std::string_view format) {
  for (auto f : kFormats) {
    if (f == format) return "minimal_" + std::string(format);
  }
  return std::nullopt;
}

Task<Reply> render_markdown_with(ExecutablePathSource exe, std::string markdown, std::string format,
                                 std::optional<std::string> base_dir) {
  auto template_name = template_for_format(format);
  if (!template_name) co_return fail("unsupported export format '" + format + "'");
  auto renderer = sidecar_path("quarrystamp", exe);
  if (!renderer) co_return fail(renderer.error());
  auto pandoc = sidecar_path("pandoc", exe);
  if (!pandoc) co_return fail(pandoc.error());
  if (!platform::is_valid_utf8(*pandoc)) co_return fail("pandoc path is not valid UTF-8");

  SpawnRequest request;
  request.program = *renderer;
  request.argv = {*renderer, "render", "-", "--template", *template_name, "--pandoc-bin", *pandoc, "-o", "-"};
  if (base_dir && names_directory(*base_dir)) request.cwd = std::move(*base_dir);
  if (markdown.size() >= kLargeDocument) request.pipe_size = kLargePipe;

  // Named before awaiting (see above): the strand holds a reference count.
  auto strand = asio::make_strand(rt::workers());
  auto run = run_renderer(std::move(request), std::move(markdown), std::move(format));
  co_return co_await asio::co_spawn(strand, std::move(run), asio::use_awaitable);
}

Task<Reply> render_markdown(std::string markdown, std::string format, std::optional<std::string> base_dir) {
  return render_markdown_with(current_exe, std::move(markdown), std::move(format), std::move(base_dir));
}

}  // namespace fh::library
