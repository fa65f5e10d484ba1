// The multipart form reader over streamed bodies in pieces of every size, its bounds and spool files, the
// bound of a streamed request body, form binding of multipart bodies, and the lexical path cleaning of uploads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "common/path_clean.h"
#include "request/bind.h"
#include "web/multipart_reader.h"

namespace {

// Hands its bytes out `step` at a time, as a slow connection would; announces no length.
class PiecewiseBody final : public web::RequestBody {
 public:
  // The default limit of 2^40 bytes keeps the bound out of the way of tests that are not about it.
  PiecewiseBody(std::string bytes, size_t step, uint64_t limit = uint64_t{1} << 40)
      : RequestBody(limit), bytes_(std::move(bytes)), step_(step) {}

 protected:
  // Gives the least of the room in the buffer, the step and what is left: with a step of 7 and 3
  // bytes left, 3. Once the bytes are used up it returns 0, which marks the end of the body.
  web::Task<size_t> Receive(char* data, size_t size) override {
    size_t count = std::min({size, step_, bytes_.size() - offset_});
    std::memcpy(data, bytes_.data() + offset_, count);
    offset_ += count;
    co_return count;
  }

 private:
  std::string bytes_;
  size_t step_;
  // Bytes handed out so far. It cannot pass the size of bytes_, so the subtraction in Receive does
  // not wrap around.
  size_t offset_ = 0;
};

// Runs a coroutine to its end on a loop of its own and turns its outcome into a plain return value
// or exception, so that tests can call it like a function.
template <class T>
T Await(web::Task<T> task) {
  web::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  web::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    // After a failure the value is just a default-made T, so it is stored only without an error.
    if (!error) result = std::move(value);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// The boundary has to agree with the "XyZ" written out in Part and in the bodies below.
const std::string kType = "multipart/form-data; boundary=XyZ";

// `extra` holds whole header lines with their own CRLF; the CRLF after it ends the header. The
// last CRLF belongs to the delimiter that must follow, not to the content, so a body made of parts
// still needs its closing "--XyZ--".
std::string Part(const std::string& disposition, const std::string& content, const std::string& extra = "") {
  return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n" + extra + "\r\n" + content + "\r\n";
}

// Content lies either in a spool file or in memory, and a null Spool() means memory.
std::string FileContent(const web::FormFile& file) {
  if (const web::OpenFile* spool = file.Spool()) return spool->Read(0, file.Size());
  return file.Memory();
}

size_t EntriesIn(const std::string& folder) {
  size_t count = 0;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = ::readdir(dir)) count += std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..");
  ::closedir(dir);
  return count;
}

// A step of 1 splits delimiters and headers at every byte, and 64 KiB delivers this body in one
// go. Of the six parts, three are files: "typed" has no file name but counts as one through its
// content type. The part without a field name is dropped, and the two session values are both
// kept, with the first one returned by Value.
TEST(MultipartReader, ReadsTheSameFormWhateverPiecesTheBodyArrivesIn) {
  // Two near-delimiters: the boundary with more text on its line, and a boundary cut short. The
  // second stands right before the real delimiter, so the reader must give up its partial match
  // and begin a new one at the next CR.
  const std::string tricky = "line\r\n--XyZnot a delimiter\r\n--Xy";
  const std::string body = "preamble to ignore\r\n" +
                           Part("name=\"a\"; filename=\"../dir/one.csv\"", tricky, "Content-Type: text/csv\r\n") +
                           Part("name=\"empty\"; filename=\"e.txt\"", "") +
                           Part("name=\"typed\"", "no file name", "Content-Type: application/octet-stream\r\n") +
                           Part("filename=\"nameless.csv\"", "skipped: no field name") +
                           Part("name=\"sessionid\"", "s-1") + Part("name=\"sessionid\"", "s-2") + "--XyZ--\r\n";
  for (size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{64 * 1024}}) {
    SCOPED_TRACE(step);
    PiecewiseBody source(body, step);
    web::MultipartForm form = Await(web::ReadMultipartForm(source, kType, web::FormLimits{}));
    ASSERT_EQ(form.files.size(), 3u);
    EXPECT_EQ(form.files[0].Field(), "a");
    EXPECT_EQ(form.files[0].Filename(), "../dir/one.csv");
    EXPECT_EQ(FileContent(form.files[0]), tricky);
    EXPECT_EQ(FileContent(form.files[1]), "");
    EXPECT_EQ(form.files[2].Filename(), "");
    EXPECT_EQ(FileContent(form.files[2]), "no file name");
    EXPECT_EQ(form.Value("sessionid"), "s-1");
    EXPECT_EQ(form.values.size(), 2u);
    EXPECT_TRUE(source.Complete());  // the epilogue is read too, so the connection can go on
  }
}

TEST(MultipartReader, ADelimiterAcrossTheEdgeOfTheReadersOwnPiecesStillEndsItsPart) {
  // The reader parses in pieces of about 1 MiB: put the delimiter after a part on every position around that
  // edge, with content full of CRs and near-delimiters.
  std::string filler;
  // Mixes delimiters with one character too many and doubled CRs before a boundary that is too
  // short, until there is at least 1 MiB to cut from.
  for (size_t i = 0; filler.size() < (size_t{1} << 20); ++i) filler += i % 3 ? "\r\n--XyZx" : "\r\r\n--Xy";
  const std::string part_head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"edge\"\r\n\r\n";
  // One step is far smaller than the reader's piece, the other 3 bytes larger.
  for (size_t step : {size_t{64} << 10, (size_t{1} << 20) + 3}) {
    // The parser's 2 bytes, the head and the content add up to 2^20 - before_edge. At 0 the
    // delimiter's CR is therefore the first byte behind the edge, and at 3 the edge falls behind
    // "\r\n-".
    for (size_t before_edge = 0; before_edge < 16; ++before_edge) {
      SCOPED_TRACE(testing::Message() << "step " << step << ", delimiter " << before_edge << " bytes before the edge");
      // The parser holds a CRLF of its own before the body: the edge lies 2 bytes earlier in the body.
      // Ends in "." so that a cut near-delimiter cannot make a whole one with the CRLF that follows.
      const std::string content = filler.substr(0, (size_t{1} << 20) - 3 - part_head.size() - before_edge) + ".";
      PiecewiseBody source(part_head + content + "\r\n" + Part("name=\"g\"; filename=\"next\"", "n") + "--XyZ--", step);
      web::MultipartForm form = Await(web::ReadMultipartForm(source, kType, web::FormLimits{}));
      ASSERT_EQ(form.files.size(), 2u);
      // Compared as a truth value, so that a failure does not print a megabyte of content.
      EXPECT_TRUE(FileContent(form.files[0]) == content);
      EXPECT_EQ(FileContent(form.files[1]), "n");
    }
  }
}

// The files share one budget of 10 bytes: the first 5 fit, 20 do not, and 6 more would make 11.
TEST(MultipartReader, FileContentBeyondTheMemoryBudgetGoesToUnnamedSpoolFiles) {
  char folder[] = "/tmp/spool-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  web::FormLimits limits;
  limits.file_memory_bytes = 10;
  limits.spool_dir = folder;
  const std::string body = Part("name=\"f\"; filename=\"small\"", "12345") +
                           Part("name=\"f\"; filename=\"large\"", std::string(20, 'x')) +
                           Part("name=\"f\"; filename=\"over\"", "678901") + "--XyZ--";
  PiecewiseBody source(body, 3);
  {
    // The form lives in an inner block, so its spool files are closed before the folder is
    // removed.
    web::MultipartForm form = Await(web::ReadMultipartForm(source, kType, limits));
    ASSERT_EQ(form.files.size(), 3u);
    EXPECT_EQ(form.files[0].Spool(), nullptr);
    ASSERT_NE(form.files[1].Spool(), nullptr);
    ASSERT_NE(form.files[2].Spool(), nullptr);  // 5 + 6 bytes would pass the budget of 10
    EXPECT_EQ(FileContent(form.files[1]), std::string(20, 'x'));
    EXPECT_EQ(FileContent(form.files[2]), "678901");
    EXPECT_EQ(EntriesIn(folder), 0u);  // nothing to clean up, whatever happens to the process
  }
  ::rmdir(folder);
}

// The bounded cases pass their limit by little: a third part where two may come, and 5 bytes of
// value where 4 may. A body that ends before its closing delimiter is reported as an unexpected
// end, even if its last part looks complete.
TEST(MultipartReader, RefusesBodiesThatAreNoFormOrPassItsBounds) {
  web::FormLimits two_parts;
  two_parts.max_parts = 2;
  web::FormLimits small_values;
  small_values.value_bytes = 4;
  // The header is left open here; the case below closes it and adds content, so that its size is
  // the one thing wrong with it.
  const std::string big_header = "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(20000, 'n') + "\"";
  struct Case {
    std::string type, body;
    web::FormLimits limits;
    std::string error;
  } cases[] = {
      {"application/json", "{}", {}, "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "", {}, "no multipart boundary param in Content-Type"},
      {kType, Part("name=\"a\"", "unterminated"), {}, "multipart: NextPart: EOF"},
      {kType, "no delimiter at all", {}, "multipart: NextPart: EOF"},
      {kType, big_header + "\r\n\r\nx\r\n--XyZ--", {}, "multipart: part header too large"},
      {kType, "--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--", {}, "malformed MIME header line"},
      {kType, Part("name=\"a\"", "1") + Part("name=\"b\"", "2") + Part("name=\"c\"", "3") + "--XyZ--", two_parts,
       "multipart: too many parts"},
      {kType, Part("name=\"a\"", "12345") + "--XyZ--", small_values, "multipart: message too large"},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, since one of the bodies has a header of over 20000 bytes.
    SCOPED_TRACE(c.body.substr(0, 40));
    PiecewiseBody source(c.body, 5);
    try {
      Await(web::ReadMultipartForm(source, c.type, c.limits));
      // Reached if the body was read after all. It records the failure without throwing, so the
      // loop goes on to the next case.
      ADD_FAILURE() << "read";
    } catch (const web::MultipartError& failure) {
      EXPECT_EQ(std::string(failure.what()), c.error);
    }
  }
}

TEST(RequestBody, RefusesABodyBeyondItsBoundWhetherAnnouncedOrNot) {
  const std::string hundred(100, 'a');  // the body views it: it must outlive the body
  web::MemoryRequestBody announced(hundred);
  char buffer[64];
  EXPECT_EQ(Await(announced.Read(buffer, sizeof buffer)), 64u);  // its own length is its bound

  // 100 bytes in pieces of 30 under a bound of 50: the first read stays below it, and the second
  // would bring the total to 60 and is refused with 413.
  PiecewiseBody unannounced(std::string(100, 'a'), 30, 50);
  EXPECT_EQ(Await(unannounced.Read(buffer, sizeof buffer)), 30u);
  try {
    Await(unannounced.Read(buffer, sizeof buffer));
    ADD_FAILURE() << "read past the bound";
  } catch (const web::HttpError& failure) {
    EXPECT_EQ(failure.Status(), 413);
  }
}

// A name that was asked for gets the first text value of its field. Both a field that came as a
// file and one that is absent give an empty string, so the caller cannot tell these two apart.
TEST(BindTextFields, BindsTheTextValuesOfAMultipartForm) {
  web::Request request;
  request.headers.Set("Content-Type", kType);
  request.body = Part("name=\"sql\"", "SELECT 1") + Part("name=\"file\"; filename=\"x.csv\"", "ignored") +
                 Part("name=\"sql\"", "second value") + Part("name=\"other\"", "not asked for") + "--XyZ--\r\n";
  std::string error;
  auto fields = util::BindTextFields(request, {"sql", "file", "filename"}, &error);
  ASSERT_TRUE(fields) << error;
  EXPECT_EQ(fields->at("sql"), "SELECT 1");
  EXPECT_EQ(fields->at("file"), "");
  EXPECT_EQ(fields->at("filename"), "");
  // Binding does not use up the body: the same request can still be asked for the value
  // afterwards.
  EXPECT_EQ(request.FormValue("sql"), "SELECT 1");

  request.body = Part("name=\"sql\"", "no closing delimiter");
  // A malformed body gives no fields at all, and the reader's message is passed on in `error`.
  EXPECT_FALSE(util::BindTextFields(request, {"sql"}, &error));
  EXPECT_EQ(error, "multipart: NextPart: EOF");
}

// Works on the text alone. A ".." removes the element before it, stays if a relative path has none
// left, and is dropped at the root. In "a/../../x" the first one cancels "a" and the second stays,
// which gives "../x". "..data" is an ordinary name.
TEST(CleanPathLexically, FollowsThePathRulesOfUploadsAndCatalogLinks) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"a//b/./c/", "a/b/c"},
      {"a/../b", "b"},
      {"../x", "../x"},
      {"a/../../x", "../x"},
      {"/../etc/x", "/etc/x"},
      {"/", "/"},
      {"..data", "..data"},
      {"./.", "."},
      {"a/b/../..", "."},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(util::CleanPathLexically(path), clean) << path;
  // Cleaning comes first, so that ".." elements are resolved before the last element is taken. The
  // root and "." come back as they are.
  EXPECT_EQ(util::LastPathElement(util::CleanPathLexically("a/../b")), "b");
  EXPECT_EQ(util::LastPathElement("/"), "/");
  EXPECT_EQ(util::LastPathElement("."), ".");
}

}  // namespace
