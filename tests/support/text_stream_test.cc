/*
 * Checks TextStream end to end: how it picks an encoding from byte order marks, UTF-8 validity and
 * zero-byte counts in a sample, how it decodes and splits lines on read, and how it encodes, marks
 * and separates lines on write. It also covers opening, creating and appending to files and the
 * errors each step raises. The helpers feed in-memory bytes through MemoryStream, and most of them
 * run each input both as a seekable stream and as a pipe, which must give the same result. Later
 * groups put a FileStream over a FakeFile that fails on demand, then go through a fake file system
 * that ScopedFileSystem installs for the program.
 */
#include "support/text_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "helpers/fake_file_system.h"
#include "helpers/temp_dir.h"
#include "platform/file_system.h"
#include "platform/file.h"
#include "support/exceptions.h"
#include "support/file_stream.h"
#include "support/memory_stream.h"
#include "support/utf8.h"

namespace hv {
namespace {

using testing::ReadFile;
using testing::TempDir;

// The three-byte UTF-8 byte order mark; tests put it in front of their input so that the bytes are
// decoded as UTF-8 whatever they hold.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// A memory stream whose reads, writes and Close fail on demand.
class FailingStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  // Throws only once a test sets fail_reads, so a stream can load its first buffer cleanly and
  // meet the error on a later load.
  int64_t Read(void* buffer, int64_t count) override {
    if (fail_reads) throw EReadError(kStreamReadError);
    return MemoryStream::Read(buffer, count);
  }
  // Reports zero bytes written instead of throwing, so the failure surfaces wherever TextStream
  // checks the count it gets back, which the tests show to be Close.
  int64_t Write(const void* buffer, int64_t count) override {
    if (fail_writes) return 0;
    return MemoryStream::Write(buffer, count);
  }
  // Public so a test can switch a failure on partway through, after construction or after some
  // writes.
  bool fail_reads = false;
  bool fail_writes = false;
};

// What a freshly built TextStream decided about its input, and where reading will start.
struct Detected {
  FileEncoding encoding;
  bool big_endian;
  int64_t position;
};

// Construction alone decides the encoding of non-empty input, so the getters are read straight
// away; position is where text starts, just past any mark.
Detected Detect(const std::string& bytes) {
  MemoryStream inner(bytes);
  TextStream stream(&inner);
  return {stream.Encoding(), stream.BigEndian(), stream.Position()};
}

// The lines of a file; a pipe with the same bytes must give the same ones
// (unless the bytes are exactly the sample: then a pipe cannot tell that
// they are all).
std::vector<std::string> Lines(const std::string& bytes) {
  // Indexed by the bool below: lines[0] from a seekable stream, lines[1] from a pipe.
  std::vector<std::string> lines[2];
  for (const bool pipe : {false, true}) {
    MemoryStream inner(bytes, pipe);
    TextStream stream(&inner);
    std::string line;
    while (stream.ReadLine(&line)) lines[pipe].push_back(line);
    // Past the end, ReadLine keeps returning false and still clears its output.
    EXPECT_FALSE(stream.ReadLine(&line));
    EXPECT_EQ(line, "");
  }
  if (bytes.size() != TextStream::kDetectionSampleSize) {
    EXPECT_EQ(lines[1], lines[0]) << "through a pipe";
  }
  return lines[0];
}

// Lets the stream detect the encoding itself, then collects each decoded code point until ReadChar
// reports the end.
std::u32string Chars(const std::string& bytes) {
  MemoryStream inner(bytes);
  TextStream stream(&inner);
  std::u32string chars;
  char32_t ch;
  while (stream.ReadChar(&ch)) chars.push_back(ch);
  return chars;
}

// Bytes that a fresh stream writes through `write`, to a file and, the
// same, to a pipe.
template <typename Write>
std::string Written(Write write) {
  // inner[0] is seekable and inner[1] is a pipe; both must receive identical bytes, so writing
  // cannot depend on seeking back to patch a mark.
  MemoryStream inner[2] = {MemoryStream({}, false), MemoryStream({}, true)};
  for (MemoryStream& target : inner) {
    TextStream stream(&target);
    write(stream);
    // Close flushes buffered text into target before Data is compared.
    stream.Close();
  }
  EXPECT_EQ(inner[1].Data(), inner[0].Data()) << "through a pipe";
  return inner[0].Data();
}

// Writes each code unit low byte first, e.g. u'A' (0x0041) gives 41 00; no mark is added, and a
// character outside the BMP is already two units in the u16string.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// High byte first, e.g. 0x0041 gives 00 41.
std::string Utf16Be(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit >> 8));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

// ---- Encoding detection ----

TEST(TextStreamDetectTest, EmptyStreamStaysUndecided) {
  MemoryStream inner;
  TextStream stream(&inner);
  // With no bytes to sample, construction leaves the encoding undecided.
  EXPECT_EQ(stream.Encoding(), feAuto);
  EXPECT_TRUE(stream.Eof());
  std::string line = "old";
  // "old" is cleared even though no line is returned.
  EXPECT_FALSE(stream.ReadLine(&line));
  EXPECT_EQ(line, "");
  // A character read at position 0 decides: nothing there, so ANSI.
  char32_t ch;
  EXPECT_FALSE(stream.ReadChar(&ch));
  EXPECT_EQ(stream.Encoding(), feANSI);
}

TEST(TextStreamDetectTest, OneByteIsAnsi) {
  // A lone byte is taken as ANSI even when it is ASCII, unlike the longer ASCII inputs in
  // SmallValidUtf8WithoutMark.
  EXPECT_EQ(Detect("A").encoding, feANSI);
  EXPECT_EQ(Detect("\xE9").encoding, feANSI);
  EXPECT_EQ(Chars("\xE9"), U"\u00E9");
}

TEST(TextStreamDetectTest, Utf16LittleEndianMark) {
  const Detected d = Detect("\xFF\xFE");
  EXPECT_EQ(d.encoding, feUTF16);
  EXPECT_FALSE(d.big_endian);
  // Reading starts just past the two mark bytes.
  EXPECT_EQ(d.position, 2);
  // The mark alone gives no lines, not one empty line.
  EXPECT_TRUE(Lines("\xFF\xFE").empty());
  EXPECT_EQ(Lines("\xFF\xFE" + Utf16Le(u"ab\r\ncd")), (std::vector<std::string>{"ab", "cd"}));
  // A mark followed by two zero bytes is still the UTF-16 mark.
  EXPECT_EQ(Detect(std::string("\xFF\xFE\x00\x00", 4)).encoding, feUTF16);
}

TEST(TextStreamDetectTest, Utf16BigEndianMark) {
  // After the mark, 00 41 is 'A' and 00 0D 00 0A is CR LF, so exactly one line comes out.
  const std::string bytes("\xFE\xFF\x00\x41\x00\x0D\x00\x0A", 8);
  const Detected d = Detect(bytes);
  EXPECT_EQ(d.encoding, feUTF16);
  EXPECT_TRUE(d.big_endian);
  EXPECT_EQ(d.position, 2);
  EXPECT_EQ(Lines(bytes), (std::vector<std::string>{"A"}));
}

TEST(TextStreamDetectTest, Utf8Mark) {
  const Detected d = Detect("\xEF\xBB\xBF\x41\x42");
  EXPECT_EQ(d.encoding, feUTF8);
  EXPECT_EQ(d.position, 3);
  EXPECT_EQ(Lines("\xEF\xBB\xBF\x41\x42"), (std::vector<std::string>{"AB"}));
  EXPECT_EQ(Detect(kUtf8Mark).position, 3);
  EXPECT_TRUE(Lines(kUtf8Mark).empty());
  // Even size: the two-byte marks are tried first and do not match.
  EXPECT_EQ(Detect("\xEF\xBB\xBF" "A").encoding, feUTF8);
  // The mark is taken even when the rest is not valid UTF-8.
  EXPECT_EQ(Detect("\xEF\xBB\xBF\xFF\xFF").encoding, feUTF8);
}

TEST(TextStreamDetectTest, OddSizeIgnoresTheUtf16Mark) {
  // Three bytes: an odd size rules out the UTF-16 mark, and FF FE is not valid UTF-8, so the
  // result is ANSI from position 0, with the mark bytes read as characters.
  const Detected d = Detect("\xFF\xFE\x41");
  EXPECT_EQ(d.encoding, feANSI);
  EXPECT_EQ(d.position, 0);
  EXPECT_EQ(Chars("\xFF\xFE\x41"), U"\u00FF\u00FEA");
}

TEST(TextStreamDetectTest, SmallValidUtf8WithoutMark) {
  EXPECT_EQ(Detect("plain ascii").encoding, feUTF8);
  EXPECT_EQ(Detect("caf\xC3\xA9").encoding, feUTF8);
  EXPECT_EQ(Detect("\xF0\x9F\x98\x80 smile").encoding, feUTF8);
  EXPECT_EQ(Detect("plain ascii").position, 0);
  // Zero bytes are valid UTF-8.
  EXPECT_EQ(Detect(std::string("a\0b\0", 4)).encoding, feUTF8);
}

TEST(TextStreamDetectTest, SmallInvalidUtf8IsAnsi) {
  // E9 followed by a space is no valid UTF-8 sequence, so the whole input is ANSI and the line
  // decodes through the ANSI page.
  EXPECT_EQ(Detect("caf\xE9 au lait").encoding, feANSI);
  EXPECT_EQ(Lines("caf\xE9 au lait"), (std::vector<std::string>{"caf\u00E9 au lait"}));
  // Overlong form and encoded surrogate: not valid UTF-8 by RFC 3629.
  EXPECT_EQ(Detect("a\xC0\x80z").encoding, feANSI);
  EXPECT_EQ(Detect("a\xED\xA0\x80z").encoding, feANSI);
  // Nothing left once the trailing high bytes are set aside.
  EXPECT_EQ(Detect("\xE9\xE9\xE9").encoding, feANSI);
}

TEST(TextStreamDetectTest, TrailingHighBytesAreLeftOutOfTheTest) {
  const std::string bytes = "abc\xE9";
  EXPECT_EQ(Detect(bytes).encoding, feUTF8);
  // E9 starts a three-byte form whose continuation never comes.
  EXPECT_EQ(Chars(bytes), U"abc\u0009");
  // A complete sequence cut off at its end, the usual case.
  EXPECT_EQ(Detect("abc\xE2\x82").encoding, feUTF8);
}

TEST(TextStreamDetectTest, SixteenKilobyteBoundary) {
  // 16384 bytes fit in the sample and are checked whole, so the result is UTF-8; one byte more and
  // the same ASCII falls back to ANSI.
  EXPECT_EQ(Detect(std::string(16384, 'a')).encoding, feUTF8);
  EXPECT_EQ(Detect(std::string(16385, 'a')).encoding, feANSI);
  // Valid UTF-8 beyond the sample size is never taken as UTF-8 without a mark.
  EXPECT_EQ(Detect(std::string(16383, 'a') + "\xC3\xA9").encoding, feANSI);
}

TEST(TextStreamDetectTest, Utf16WithoutMarkByZeroBytes) {
  // Each "Hello, world\r\n" is 14 units or 28 bytes, so the loop stops after 586 copies at 16408
  // bytes, just past the sample size.
  std::u16string text;
  while (text.size() * 2 <= 16384) text += u"Hello, world\r\n";
  // Over the sample size: zeros at odd offsets.
  const Detected le = Detect(Utf16Le(text));
  // ASCII in little-endian UTF-16 puts a zero high byte at every odd offset, which is what picks
  // little-endian here.
  EXPECT_EQ(le.encoding, feUTF16);
  EXPECT_FALSE(le.big_endian);
  EXPECT_EQ(le.position, 0);
  const Detected be = Detect(Utf16Be(text));
  EXPECT_EQ(be.encoding, feUTF16);
  EXPECT_TRUE(be.big_endian);
  EXPECT_EQ(Lines(Utf16Le(text)).front(), "Hello, world");
  EXPECT_EQ(Lines(Utf16Be(text)).back(), "Hello, world");

  // Up to the sample size the same text is valid UTF-8 with NULs in it.
  const std::string small = Utf16Le(u"Hi\r\n");
  EXPECT_EQ(Detect(small).encoding, feUTF8);
  const std::string nul(1, '\0');
  // Bytes H 00 i 00 CR 00 LF 00: CR ends "H\0i\0", the 00 after it is not LF so it opens a line
  // that LF ends, and the last 00 is a final line without an end.
  EXPECT_EQ(Lines(small), (std::vector<std::string>{std::string("H\0i\0", 4), nul, nul}));
}

TEST(TextStreamDetectTest, ZeroByteThreshold) {
  const auto with_zeros = [](int odd, int even) {
    // 20000 bytes is more than the 16384-byte sample, so UTF-8 cannot be chosen and only the zero
    // counts decide; odd zeros sit at 101, 103, ... and even ones at 1000, 1002, ...
    std::string bytes(20000, 'a');
    for (int i = 0; i < odd; ++i) bytes[static_cast<size_t>(101 + 2 * i)] = '\0';
    for (int i = 0; i < even; ++i) bytes[static_cast<size_t>(1000 + 2 * i)] = '\0';
    // Zeros past the sample do not count.
    for (size_t i = 16385; i < 16600; i += 2) bytes[i] = '\0';
    return bytes;
  };
  // 30 zeros on one side stay ANSI and 31 switch to UTF-16; the side that holds them decides the
  // byte order.
  EXPECT_EQ(Detect(with_zeros(30, 0)).encoding, feANSI);
  const Detected le = Detect(with_zeros(31, 0));
  EXPECT_EQ(le.encoding, feUTF16);
  EXPECT_FALSE(le.big_endian);
  // One even zero needs more than 100 odd ones.
  EXPECT_EQ(Detect(with_zeros(100, 1)).encoding, feANSI);
  EXPECT_EQ(Detect(with_zeros(101, 1)).encoding, feUTF16);
  EXPECT_EQ(Detect(with_zeros(0, 30)).encoding, feANSI);
  const Detected be = Detect(with_zeros(0, 31));
  EXPECT_EQ(be.encoding, feUTF16);
  EXPECT_TRUE(be.big_endian);
}

TEST(TextStreamDetectTest, DetectionKeepsThePositionOfANewStream) {
  // Over a stream that already stands somewhere, detection returns there.
  MemoryStream inner(std::string(100, 'x'));
  inner.SetPosition(40);
  TextStream stream(&inner);
  // The text stream starts at position 0 although inner was left at 40.
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Encoding(), feUTF8);
}

// ---- Reading ----

TEST(TextStreamReadTest, Utf8Decoding) {
  // The mark makes the stream decode as UTF-8, so each case tests the decoder and not detection.
  const auto decode = [](const std::string& bytes) { return Chars(kUtf8Mark + bytes); };
  EXPECT_EQ(decode("\xC3\xA9"), U"\u00E9");
  EXPECT_EQ(decode("\xE2\x82\xAC"), U"\u20AC");
  // Outside the BMP the whole code point comes through.
  EXPECT_EQ(decode("\xF0\x9F\x98\x80"), U"\U0001F600");
  EXPECT_EQ(decode("\xF4\x8F\xBF\xBF"), U"\U0010FFFF");
  // C3 opens a two-byte form but 41 is no continuation, so C3's payload 0x03 is returned and 'A'
  // is read on its own.
  EXPECT_EQ(decode("\xC3\x41"), U"\u0003A");
  // A continuation byte or FE/FF with no lead byte comes through as its own byte value.
  EXPECT_EQ(decode("\x80"), U"\u0080");
  EXPECT_EQ(decode("\xFE"), U"\u00FE");
  EXPECT_EQ(decode("\xFF"), U"\u00FF");
  // The overlong form of NUL decodes to NUL here, although detection rejects it as UTF-8.
  EXPECT_EQ(decode(std::string("\xC0\x80", 2)), std::u32string(1, U'\0'));
  // Surrogate values are no characters.
  EXPECT_EQ(decode("\xED\xA0\x80z"), U"\uFFFDz");
  EXPECT_EQ(decode("\xED\xBF\xBF"), U"\uFFFD");
  EXPECT_EQ(decode("\xF0\x8D\xA0\x80"), U"\uFFFD");
  // Beyond U+10FFFF, and forms of five or six bytes: the low 16 bits.
  EXPECT_EQ(decode("\xF4\x90\x80\x80"), std::u32string(1, U'\0'));
  EXPECT_EQ(decode("\xF7\xBF\xBF\xBF"), U"\uFFFF");
  // Five-byte form: the payloads 0, 0, 0, 1, 1 combine to (1 << 6) | 1 = 0x41, 'A'.
  EXPECT_EQ(decode("\xF8\x80\x80\x81\x81"), U"A");
  EXPECT_EQ(decode("\xFC\x80\x80\x80\x83\xA9"), U"\u00E9");
  EXPECT_EQ(decode("\xFD\xBF\xBF\xBF\xBF\xBF"), U"\uFFFF");
  // F8 takes five bytes: F8 80 8D A0 80 build 0xD800, a surrogate, so U+FFFD; the sixth byte, 80,
  // stands alone as U+0080.
  EXPECT_EQ(decode("\xF8\x80\x8D\xA0\x80\x80"), U"\uFFFD\u0080");
  // Cut off by the end of the data: what has come so far.
  EXPECT_EQ(decode("\xE2\x82"), U"\u0082");
  EXPECT_EQ(decode("\xF0"), std::u32string(1, U'\0'));
  // Cut off by a byte that is no continuation: that byte starts anew.
  EXPECT_EQ(decode("\xE2\x82" "A\xE2\x82\xAC"), U"\u0082A\u20AC");
  // F0 9F gives 0x1F; C3 is no continuation, so it starts the two-byte é.
  EXPECT_EQ(decode("\xF0\x9F\xC3\xA9"), U"\u001F\u00E9");
}

TEST(TextStreamReadTest, Utf16SurrogatePairs) {
  // Surrogate pairs are joined into one code point in either byte order.
  EXPECT_EQ(Chars("\xFF\xFE" + Utf16Le(u"a\U0001F600b")), U"a\U0001F600b");
  EXPECT_EQ(Chars("\xFE\xFF" + Utf16Be(u"a\U0001F600b")), U"a\U0001F600b");
  // Lone surrogates.
  EXPECT_EQ(Chars("\xFF\xFE" + Utf16Le(std::u16string{u'a', char16_t{0xD83D}, u'b'})), U"a\uFFFDb");
  EXPECT_EQ(Chars("\xFF\xFE" + Utf16Le(std::u16string{char16_t{0xDE00}, u'b'})), U"\uFFFDb");
  // The first D83D is followed by another high surrogate, so it alone becomes U+FFFD; the second
  // D83D pairs with DE00.
  EXPECT_EQ(Chars("\xFF\xFE" + Utf16Le(std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}})),
            U"\uFFFD\U0001F600");
  EXPECT_EQ(Chars("\xFF\xFE" + Utf16Le(std::u16string{u'a', char16_t{0xD83D}})), U"a\uFFFD");
  // Every line is valid UTF-8.
  const std::vector<std::string> lines =
      Lines("\xFF\xFE" + Utf16Le(std::u16string{char16_t{0xDC00}, u'\r', u'\n', char16_t{0xD800}}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\uFFFD");
  EXPECT_EQ(lines[1], "\uFFFD");
}

TEST(TextStreamReadTest, Utf16LoneLastByteIsDropped) {
  // Large enough to be recognised by its zero bytes, odd in size.
  std::u16string text(9000, u'A');
  const std::string bytes = Utf16Le(text) + "B";
  ASSERT_EQ(Detect(bytes).encoding, feUTF16);
  const std::u32string chars = Chars(bytes);
  EXPECT_EQ(chars, std::u32string(9000, U'A'));
  // A high surrogate followed only by the lone byte.
  const std::string cut = Utf16Le(text) + Utf16Le(std::u16string{char16_t{0xD83D}}) + "B";
  EXPECT_EQ(Chars(cut), std::u32string(9000, U'A') + U"\uFFFD");
}

TEST(TextStreamReadTest, AnsiAndOem) {
  // With no mark and bytes that are not valid UTF-8, the text is ANSI: 0x80 becomes the euro sign,
  // and 0x81 comes through as U+0081.
  EXPECT_EQ(Lines("\x80 \x9F \xE9\r\n\x81"), (std::vector<std::string>{"\u20AC \u0178 \u00E9", "\u0081"}));
  MemoryStream inner("\x82\xB3\xE1");
  TextStream stream(&inner);
  // OEM has no mark, so switching to it at the start adds no bytes, as the next check confirms.
  stream.SetEncoding(feOEM);
  EXPECT_EQ(inner.Data(), "\x82\xB3\xE1");
  std::string line;
  ASSERT_TRUE(stream.ReadLine(&line));
  EXPECT_EQ(line, "\u00E9\u2502\u00DF");
}

TEST(TextStreamReadTest, LineEnds) {
  const auto lines = [](const std::string& text) { return Lines(kUtf8Mark + text); };
  using V = std::vector<std::string>;
  // CR, LF and CR LF each end one line; a final line end adds no empty line after it.
  EXPECT_EQ(lines("x\r\ny"), (V{"x", "y"}));
  EXPECT_EQ(lines("x\ry"), (V{"x", "y"}));
  EXPECT_EQ(lines("x\ny"), (V{"x", "y"}));
  // LF then CR is two line ends, so an empty line sits between them.
  EXPECT_EQ(lines("x\n\ry"), (V{"x", "", "y"}));
  EXPECT_EQ(lines("x\r"), (V{"x"}));
  EXPECT_EQ(lines("x\n"), (V{"x"}));
  EXPECT_EQ(lines("x"), (V{"x"}));
  EXPECT_EQ(lines("\r\n"), (V{""}));
  EXPECT_EQ(lines("\r\r\n\n"), (V{"", "", ""}));
  EXPECT_EQ(lines("a\r\nb\nc\rd\r\n"), (V{"a", "b", "c", "d"}));
  // NUL and a mark in the middle of the text are ordinary characters, not line ends.
  EXPECT_EQ(lines(std::string("a\0b\xEF\xBB\xBF" "c", 6)), (V{std::string("a\0b\xEF\xBB\xBF" "c", 6)}));
  EXPECT_EQ(Lines("\xFF\xFE" + Utf16Le(u"x\ry\r\n\nz")), (V{"x", "y", "", "z"}));
  // LF ends "x", then the CR ends an empty line.
  EXPECT_EQ(Lines("\xFE\xFF" + Utf16Be(u"x\n\r")), (V{"x", ""}));
}

TEST(TextStreamReadTest, LinesAcrossBufferEdges) {
  // 5000 lines make about 85 KB with two- and four-byte sequences and mixed line ends, so buffer
  // loads cut across sequences and between CR and LF.
  std::string text = kUtf8Mark;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "line " + std::to_string(i) + " \u00E9\U0001F600";
    expected.push_back(line);
    text += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  }
  EXPECT_EQ(Lines(text), expected);
}

TEST(TextStreamReadTest, LinesAgreeWithCharacters) {
  // Lines split by hand from ReadChar's characters must equal ReadLine's,
  // over several buffers of mixed text and line ends.
  std::mt19937 random(99);
  // Whole sequences, and cut, overlong, surrogate and out-of-range ones.
  const std::vector<std::string> pieces = {"a", "bc", "\r", "\n", "\r\n", "\xC3\xA9", "\x80", "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80", "\xE2\x82", "\xC0\x80", "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80", "0123456789abcdefghij"};
  // Without the mark the stream detects on its own; Chars and Lines detect the same way, so the
  // comparison holds either way.
  for (const std::string prefix : {"", kUtf8Mark}) {
    std::string bytes = prefix;
    while (bytes.size() < 50000) bytes += pieces[random() % pieces.size()];
    const std::u32string chars = Chars(bytes);
    std::vector<std::string> expected;
    std::string line;
    for (size_t i = 0; i < chars.size(); ++i) {
      if (chars[i] == U'\r' || chars[i] == U'\n') {
        // CR directly followed by LF counts as one line end, matching ReadLine.
        if (chars[i] == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
        expected.push_back(line);
        line.clear();
      } else {
        // Code points are turned back into UTF-8, since lines are UTF-8 strings.
        AppendUtf8(line, chars[i]);
      }
    }
    // Text after the last line end forms one more line; nothing after it adds no empty line.
    if (!line.empty()) expected.push_back(line);
    EXPECT_EQ(Lines(bytes), expected) << "prefix size " << prefix.size();
  }
}

TEST(TextStreamReadTest, EveryLineIsValidUtf8) {
  std::mt19937 random(4711);
  for (const std::string prefix : {"", kUtf8Mark, "\xFF\xFE", "\xFE\xFF"}) {
    for (int round = 0; round < 50; ++round) {
      std::string bytes = prefix;
      const size_t size = random() % 200;
      // Any byte value 0 to 255 can occur, including NUL and stray high bytes after each prefix.
      for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(random() % 256));
      for (const std::string& line : Lines(bytes)) EXPECT_TRUE(IsValidUtf8(line));
    }
  }
}

TEST(TextStreamReadTest, ReadErrorsAreErrorsNotTheEnd) {
  FailingStream inner(kUtf8Mark + std::string(40000, 'a') + "\r\n");
  TextStream stream(&inner);
  std::string line;
  inner.fail_reads = true;
  // The first buffer is already loaded; the error shows at the next load.
  EXPECT_THROW(stream.ReadLine(&line), EReadError);
  char32_t ch;
  EXPECT_THROW(stream.ReadChar(&ch), EReadError);
}

TEST(TextStreamReadTest, EofFollowsThePosition) {
  // After the mark come exactly two characters.
  MemoryStream inner(kUtf8Mark + std::string("ab"));
  TextStream stream(&inner);
  EXPECT_FALSE(stream.Eof());
  char32_t ch;
  ASSERT_TRUE(stream.ReadChar(&ch));
  ASSERT_TRUE(stream.ReadChar(&ch));
  // Eof turns true as soon as the last character is taken, before any read fails.
  EXPECT_TRUE(stream.Eof());
  EXPECT_FALSE(stream.ReadChar(&ch));
}

// ---- Writing ----

TEST(TextStreamWriteTest, FirstWriteTakesTheDefaultEncodingAndItsMark) {
  // With nothing set, the first write picks UTF-8, writes its mark, and ends the line with CR LF.
  EXPECT_EQ(Written([](TextStream& s) { s.WriteLine(""); }), "\xEF\xBB\xBF\r\n");
  EXPECT_EQ(Written([](TextStream& s) {
              // The default UTF-16 is little-endian with the FF FE mark.
              s.SetDefaultEncoding(feUTF16);
              s.WriteLine("A");
            }),
            std::string("\xFF\xFE\x41\x00\x0D\x00\x0A\x00", 8));
  EXPECT_EQ(Written([](TextStream& s) {
              // ANSI has no mark; é becomes the single byte E9.
              s.SetDefaultEncoding(feANSI);
              s.WriteLine("\u00E9");
            }),
            "\xE9\r\n");
  // No encoding at all: UTF-8 without a mark.
  EXPECT_EQ(Written([](TextStream& s) {
              s.SetDefaultEncoding(feAuto);
              s.WriteStr("\u00E9");
              // Writing in the fallback form does not record an encoding.
              EXPECT_EQ(s.Encoding(), feAuto);
            }),
            "\xC3\xA9");
}

TEST(TextStreamWriteTest, EmptyWriteDecidesNothing) {
  EXPECT_EQ(Written([](TextStream& s) {
              // An empty string leaves the encoding open and writes no mark.
              s.WriteStr("");
              EXPECT_EQ(s.Encoding(), feAuto);
            }),
            "");
}

TEST(TextStreamWriteTest, SettingTheEncodingWritesItsMarkOnlyAtTheStart) {
  // Setting UTF-8 or UTF-16 at the start writes its mark at once, even if no text follows.
  EXPECT_EQ(Written([](TextStream& s) { s.SetEncoding(feUTF8); }), kUtf8Mark);
  EXPECT_EQ(Written([](TextStream& s) { s.SetEncoding(feUTF16); }), "\xFF\xFE");
  EXPECT_EQ(Written([](TextStream& s) { s.SetEncoding(feANSI); }), "");
  EXPECT_EQ(Written([](TextStream& s) { s.SetEncoding(feOEM); }), "");
  // Once text has been written, a later SetEncoding adds no mark; é is then written as plain UTF-8
  // bytes.
  EXPECT_EQ(Written([](TextStream& s) {
              s.SetEncoding(feANSI);
              s.WriteStr("ab");
              s.SetEncoding(feUTF8);
              s.WriteStr("\u00E9");
            }),
            "ab\xC3\xA9");
}

TEST(TextStreamWriteTest, EncodingsOfWrittenText) {
  const std::string text = "A\u00E9\u20AC\u2502\U0001F600";
  EXPECT_EQ(Written([&](TextStream& s) {
              s.SetEncoding(feUTF8);
              s.WriteStr(text);
            }),
            kUtf8Mark + text);
  EXPECT_EQ(Written([&](TextStream& s) {
              s.SetEncoding(feUTF16);
              s.WriteStr(text);
            }),
            "\xFF\xFE" + Utf16Le(u"A\u00E9\u20AC\u2502\U0001F600"));
  // In ANSI, é is E9 and the euro 80, while the box line and the emoji become one '?' each.
  EXPECT_EQ(Written([&](TextStream& s) {
              s.SetEncoding(feANSI);
              s.WriteStr(text);
            }),
            "A\xE9\x80??");
  EXPECT_EQ(Written([&](TextStream& s) {
              s.SetEncoding(feOEM);
              s.WriteStr(text);
            }),
            // Through the ANSI page: the box line, which CP437 has, is lost
            // there, and the euro in the OEM step.
            "A\x82???");
}

TEST(TextStreamWriteTest, InvalidUtf8AndInvalidEncoding) {
  // A cut UTF-8 sequence is refused with EStringError before any encoding is applied, in every
  // encoding.
  for (const FileEncoding encoding : {feUTF8, feUTF16, feANSI, feOEM}) {
    MemoryStream inner;
    TextStream stream(&inner);
    stream.SetEncoding(encoding);
    EXPECT_THROW(stream.WriteStr("a\xC3"), EStringError) << static_cast<int>(encoding);
  }
  // A line that may hold such bytes is written as VisibleUtf8 shows it.
  EXPECT_EQ(Written([](TextStream& s) {
              // The bad byte comes out as the text \xC3, while valid text is written as it is.
              s.WriteVisibleLine("a\xC3");
              s.WriteVisibleLine("\u00E9");
            }),
            std::string(kUtf8Mark) + "a\\xC3\r\n\u00E9\r\n");
  MemoryStream inner;
  TextStream stream(&inner);
  // An encoding value the stream does not handle makes the first write throw EWriteError with that
  // message.
  stream.SetEncoding(static_cast<FileEncoding>(9));
  try {
    stream.WriteStr("a");
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Invalid encoding");
  }
}

TEST(TextStreamWriteTest, LineSeparator) {
  EXPECT_EQ(Written([](TextStream& s) {
              EXPECT_EQ(s.LineSeparator(), "\r\n");
              // The new separator replaces CR LF for every later WriteLine.
              s.SetLineSeparator("\n");
              s.WriteLine("a");
              s.WriteLine("b");
            }),
            "\xEF\xBB\xBF" "a\nb\n");
}

TEST(TextStreamWriteTest, RoundTripsInEveryEncoding) {
  // The 20000-character line followed by U+4E00 crosses buffer loads, and U+10FFFD needs a
  // surrogate pair in UTF-16.
  const std::vector<std::string> lines = {"plain", "", "caf\u00E9 \u20AC", "\U0001F600 and \U0010FFFD",
                                          std::string(20000, 'x') + "\u4E00"};
  for (const FileEncoding encoding : {feUTF8, feUTF16}) {
    MemoryStream inner;
    {
      TextStream stream(&inner);
      // The default encoding takes effect at the first write, so the mark comes before the first
      // line.
      stream.SetDefaultEncoding(encoding);
      for (const std::string& line : lines) stream.WriteLine(line);
      stream.Close();
    }
    EXPECT_EQ(Lines(inner.Data()), lines) << static_cast<int>(encoding);
  }
  // Big-endian UTF-16 is written only into a file that already is.
  MemoryStream inner("\xFE\xFF");
  {
    TextStream stream(&inner);
    ASSERT_TRUE(stream.BigEndian());
    // Detection left the position after FE FF; moving to the end makes the lines follow the mark.
    stream.SetPosition(stream.Size());
    for (const std::string& line : lines) stream.WriteLine(line);
    stream.Close();
  }
  // The mark, then 'p', 'l', 'a' each high byte first.
  EXPECT_EQ(inner.Data().substr(0, 8), std::string("\xFE\xFF\x00p\x00l\x00" "a", 8));
  EXPECT_EQ(Lines(inner.Data()), lines);

  // The 8-bit pages keep what they can show.
  for (const FileEncoding encoding : {feANSI, feOEM}) {
    MemoryStream bytes;
    {
      TextStream stream(&bytes);
      stream.SetEncoding(encoding);
      stream.WriteLine("caf\u00E9 \u00FC\U0001F600");
      stream.Close();
    }
    TextStream reader(&bytes);
    // These mark-less bytes are not valid UTF-8, so detection would take them as ANSI and misread
    // OEM; the reader is rewound and given the page by hand.
    reader.SetPosition(0);
    reader.SetEncoding(encoding);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(&line));
    // é and ü exist in both pages; the emoji is lost as '?'.
    EXPECT_EQ(line, "caf\u00E9 \u00FC?");
  }
}

TEST(TextStreamWriteTest, CloseReportsTheFailedLastWrite) {
  FailingStream inner;
  TextStream stream(&inner);
  stream.WriteLine("hello");
  // WriteLine only buffered "hello", so the failing write happens at Close.
  inner.fail_writes = true;
  EXPECT_THROW(stream.Close(), EWriteError);
}

TEST(TextStreamWriteTest, DestructionWithoutCloseWritesQuietly) {
  MemoryStream good;
  { TextStream(&good).WriteLine("x"); }
  EXPECT_EQ(good.Data(), "\xEF\xBB\xBF" "x\r\n");
  FailingStream bad;
  {
    TextStream stream(&bad);
    stream.WriteLine("x");
    // The flush on destruction fails, yet no exception leaves the destructor; nothing reaches bad.
    bad.fail_writes = true;
  }
  EXPECT_EQ(bad.Data(), "");
}

// ---- Files ----

TEST(TextStreamFileTest, WriteAndReadAFile) {
  TempDir dir;
  const std::string name = dir.File("list.txt");
  {
    TextStream stream(name, OpenMode::fmCreate);
    // A newly created file gives nothing to detect.
    EXPECT_EQ(stream.Encoding(), feAuto);
    stream.SetEncoding(feUTF8);
    stream.WriteLine("first \u00E9");
    stream.WriteLine("second \U0001F600");
    stream.Close();
  }
  EXPECT_EQ(ReadFile(name), "\xEF\xBB\xBF" "first \xC3\xA9\r\nsecond \xF0\x9F\x98\x80\r\n");
  TextStream stream(name, OpenMode::fmOpenRead);
  EXPECT_EQ(stream.Encoding(), feUTF8);
  // 3 mark bytes + "first é" (8) + CR LF + "second 😀" (11) + CR LF = 26.
  EXPECT_EQ(stream.Size(), 26);
  std::string line;
  ASSERT_TRUE(stream.ReadLine(&line));
  EXPECT_EQ(line, "first \u00E9");
  ASSERT_TRUE(stream.ReadLine(&line));
  EXPECT_EQ(line, "second \U0001F600");
  EXPECT_FALSE(stream.ReadLine(&line));
  // Read-only: the write reaches the file at Close and fails there.
  stream.WriteStr("x");
  EXPECT_THROW(stream.Close(), EWriteError);
}

TEST(TextStreamFileTest, CreateEmptiesAnExistingFile) {
  TempDir dir;
  // Write creates the file with the given contents and returns its path.
  const std::string name = dir.Write("a.txt", "old contents");
  TextStream stream(name, OpenMode::fmCreate);
  EXPECT_EQ(stream.Size(), 0);
  stream.Close();
  EXPECT_EQ(ReadFile(name), "");
}

TEST(TextStreamFileTest, OpenAndCreateFailures) {
  TempDir dir;
  const std::string missing = dir.File("missing.txt");
  try {
    TextStream stream(missing, OpenMode::fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // The message quotes the name and adds the system's error text.
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  EXPECT_THROW(TextStream(missing, OpenMode::fmOpenReadWrite), EFOpenError);
  const std::string nowhere = dir.File("no/such/dir.txt");
  try {
    TextStream stream(nowhere, OpenMode::fmCreate);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + nowhere + "\". No such file or directory");
  }
  // A directory is no text file.
  EXPECT_THROW(TextStream(dir.path().string(), OpenMode::fmOpenRead), EFOpenError);
  EXPECT_THROW(TextStream(dir.path().string(), OpenMode::fmCreate), EFCreateError);
}

TEST(TextStreamFileTest, FullDeviceFailsAtClose) {
  // Opening /dev/full works and WriteLine only buffers; the write fails when Close flushes.
  TextStream stream("/dev/full", OpenMode::fmOpenReadWrite);
  stream.WriteLine("lost");
  EXPECT_THROW(stream.Close(), EWriteError);
}

TEST(TextStreamAppendLineTest, MissingFileIsCreatedAsUtf8) {
  TempDir dir;
  const std::string name = dir.File("log.txt");
  // For a missing file, feAuto gives UTF-8 with a mark; the second append adds no second mark.
  TextStream::AppendLine(name, "first \u00E9", feAuto);
  EXPECT_EQ(ReadFile(name), "\xEF\xBB\xBF" "first \xC3\xA9\r\n");
  TextStream::AppendLine(name, "second", feAuto);
  EXPECT_EQ(ReadFile(name), "\xEF\xBB\xBF" "first \xC3\xA9\r\nsecond\r\n");
}

TEST(TextStreamAppendLineTest, EncodingDecidesOnlyForANewFile) {
  TempDir dir;
  const std::string name = dir.File("log.txt");
  // A new file takes the given UTF-16: little-endian, with its mark.
  TextStream::AppendLine(name, "A", feUTF16);
  EXPECT_EQ(ReadFile(name), std::string("\xFF\xFE\x41\x00\x0D\x00\x0A\x00", 8));
  const std::string ansi = dir.Write("ansi.txt", "caf\xE9 ");
  // For an existing file the argument is ignored; "caf\xE9 " is detected as ANSI and "x" is added
  // in ANSI.
  TextStream::AppendLine(ansi, "x", feUTF16);
  EXPECT_EQ(ReadFile(ansi), "caf\xE9 x\r\n");
  // An existing empty file has no encoding yet.
  const std::string empty = dir.Write("empty.txt", "");
  TextStream::AppendLine(empty, "x", feAuto);
  EXPECT_EQ(ReadFile(empty), "\xEF\xBB\xBF" "x\r\n");
}

TEST(TextStreamAppendLineTest, ExistingFilesKeepTheirEncodingAndBytes) {
  TempDir dir;
  const std::string ansi = dir.Write("ansi.txt", "caf\xE9\r\nna\xEFve\r\n");
  // In ANSI, é becomes E9 and € becomes 80.
  TextStream::AppendLine(ansi, "\u00E9t\u00E9 \u20AC", feAuto);
  EXPECT_EQ(ReadFile(ansi), "caf\xE9\r\nna\xEFve\r\n\xE9t\xE9 \x80\r\n");

  const std::string one = dir.Write("one.txt", "x");
  // The one-byte file is ANSI; "y" follows "x" directly, with no line end put in between.
  TextStream::AppendLine(one, "y", feAuto);
  EXPECT_EQ(ReadFile(one), "xy\r\n");

  const std::string be = dir.Write("be.txt", std::string("\xFE\xFF\x00\x41\x00\x0D\x00\x0A", 8));
  // The big-endian file stays big-endian, with the emoji written as a surrogate pair.
  TextStream::AppendLine(be, "B\U0001F600", feAuto);
  EXPECT_EQ(ReadFile(be), std::string("\xFE\xFF\x00\x41\x00\x0D\x00\x0A", 8) + Utf16Be(u"B\U0001F600\r\n"));

  const std::string le = dir.Write("le.txt", "\xFF\xFE" + Utf16Le(u"A"));
  TextStream::AppendLine(le, "B", feAuto);
  EXPECT_EQ(ReadFile(le), "\xFF\xFE" + Utf16Le(u"AB\r\n"));

  const std::string utf8 = dir.Write("u.txt", "\xEF\xBB\xBF" "a\r\n");
  TextStream::AppendLine(utf8, "\u00E9", feAuto);
  EXPECT_EQ(ReadFile(utf8), "\xEF\xBB\xBF" "a\r\n\xC3\xA9\r\n");
}

TEST(TextStreamAppendLineTest, FailuresReachTheCaller) {
  TempDir dir;
  EXPECT_THROW(TextStream::AppendLine(dir.File("no/dir/log.txt"), "x", feAuto), EFCreateError);
  EXPECT_THROW(TextStream::AppendLine(dir.path().string(), "x", feAuto), EFCreateError);
  // The /dev/full failure is caught as the broader EStreamError.
  EXPECT_THROW(TextStream::AppendLine("/dev/full", "x", feAuto), EStreamError);
}

// ---- FileStream over a file that fails on demand ----

struct FakeFileState {
  // Shared between a test and its FakeFile; a nonzero fail_* code makes that operation fail with
  // that code, and zero lets it succeed.
  std::string data;
  int64_t position = 0;
  bool closed = false;
  int fail_read = 0, fail_write = 0, fail_seek = 0, fail_size = 0, fail_truncate = 0, fail_sync = 0,
      fail_close = 0;
};

// A platform::File over a FakeFileState that the test keeps; each operation first checks its
// fail_* code, then acts on data and position the way a file would.
class FakeFile : public platform::File {
 public:
  explicit FakeFile(FakeFileState* state) : state_(state) {}
  int64_t Read(void* buffer, int64_t count, platform::ErrorCode* error) override {
    if (state_->fail_read != 0) {
      *error = state_->fail_read;
      return -1;
    }
    // Copies at most count bytes and never goes below zero when position is past the end; e.g.
    // data "hello" at 0 with count 10 gives 5, and the next call gives 0.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, Length() - state_->position));
    const auto at = static_cast<size_t>(state_->position);
    state_->data.copy(static_cast<char*>(buffer), static_cast<size_t>(n), at);
    state_->position += n;
    return n;
  }
  platform::ErrorCode Write(const void* buffer, int64_t count) override {
    if (state_->fail_write != 0) return state_->fail_write;
    const int64_t end = state_->position + count;
    // Grows data before overwriting; a position past the end leaves a gap filled with '\0'.
    if (end > Length()) state_->data.resize(static_cast<size_t>(end));
    state_->data.replace(static_cast<size_t>(state_->position), static_cast<size_t>(count),
                         static_cast<const char*>(buffer), static_cast<size_t>(count));
    state_->position += count;
    return 0;
  }
  platform::ErrorCode Seek(int64_t offset, platform::Whence whence, int64_t* position) override {
    if (state_->fail_seek != 0) return state_->fail_seek;
    const int64_t base = whence == platform::Whence::kBeginning ? 0
                         : whence == platform::Whence::kCurrent ? state_->position
                                                                : Length();
    // A target before offset 0 is refused with code 22 and the position stays as it was.
    if (base + offset < 0) return 22;
    *position = state_->position = base + offset;
    return 0;
  }
  platform::ErrorCode Size(int64_t* size) override {
    if (state_->fail_size != 0) return state_->fail_size;
    *size = Length();
    return 0;
  }
  platform::ErrorCode Truncate(int64_t size) override {
    if (state_->fail_truncate != 0) return state_->fail_truncate;
    // Only the data shrinks; state.position is left as it is.
    state_->data.resize(static_cast<size_t>(size));
    return 0;
  }
  platform::ErrorCode Sync() override { return state_->fail_sync; }
  platform::ErrorCode SetPermissions(uint32_t) override { return 0; }
  // The handle counts as closed even when Close reports an error.
  platform::ErrorCode Close() override {
    state_->closed = true;
    return state_->fail_close;
  }

 private:
  int64_t Length() const { return static_cast<int64_t>(state_->data.size()); }
  FakeFileState* state_;
};

TEST(FileStreamTest, PassesBytesThrough) {
  FakeFileState state;
  state.data = "hello";
  // The FileStream owns the fake file; "fake" is the name it reports.
  FileStream stream(std::make_unique<FakeFile>(&state), "fake");
  EXPECT_EQ(stream.FileName(), "fake");
  EXPECT_EQ(stream.Size(), 5);
  char got[10];
  EXPECT_EQ(stream.Read(got, 10), 5);
  EXPECT_EQ(stream.Read(got, 10), 0);
  EXPECT_EQ(stream.Write(" world", 6), 6);
  EXPECT_EQ(state.data, "hello world");
  // 11 bytes minus 5 from the end gives 6.
  EXPECT_EQ(stream.Seek(-5, SeekOrigin::soEnd), 6);
  stream.SetSize(3);
  EXPECT_EQ(state.data, "hel");
  // Before the resize the position was 6; afterwards it reads 3, though FakeFile::Truncate leaves
  // state.position alone.
  EXPECT_EQ(stream.Position(), 3);
  stream.Sync();
  stream.Close();
  EXPECT_TRUE(state.closed);
  // A second Close does not throw, but reading or writing afterwards does.
  stream.Close();
  EXPECT_THROW(stream.Read(got, 1), EReadError);
  EXPECT_THROW(stream.Write("x", 1), EWriteError);
}

TEST(FileStreamTest, FailuresRaise) {
  FakeFileState state;
  state.data = "hello";
  FileStream stream(std::make_unique<FakeFile>(&state), "fake");
  char got[4];
  state.fail_read = 5;
  try {
    stream.Read(got, 4);
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    // The message is fixed, whatever error code the file reported.
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  state.fail_write = 28;
  try {
    stream.Write("x", 1);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  state.fail_seek = 22;
  EXPECT_THROW(stream.Seek(0, SeekOrigin::soBeginning), EStreamError);
  state.fail_size = 5;
  // A size failure is a read error, while truncate, sync and close failures are write errors.
  EXPECT_THROW(stream.Size(), EReadError);
  state.fail_truncate = 27;
  EXPECT_THROW(stream.SetSize(1), EWriteError);
  state.fail_sync = 5;
  EXPECT_THROW(stream.Sync(), EWriteError);
  state.fail_close = 5;
  EXPECT_THROW(stream.Close(), EWriteError);
  // The handle was closed even though Close failed.
  EXPECT_TRUE(state.closed);
}

TEST(FileStreamTest, TextStreamOverAFailingFile) {
  FakeFileState state;
  state.data = kUtf8Mark + std::string(20000, 'a');
  // The TextStream owns the FileStream, which owns the fake; detection has already read before
  // fail_read is set.
  TextStream reader(std::make_unique<FileStream>(std::make_unique<FakeFile>(&state), "fake"));
  EXPECT_EQ(reader.Encoding(), feUTF8);
  state.fail_read = 5;
  std::string line;
  EXPECT_THROW(reader.ReadLine(&line), EReadError);

  FakeFileState out;
  {
    TextStream writer(std::make_unique<FileStream>(std::make_unique<FakeFile>(&out), "fake"));
    writer.WriteLine("x");
    out.fail_close = 5;
    // Close flushes "x\r\n" first, then the file's close fails.
    EXPECT_THROW(writer.Close(), EWriteError);
  }
  // The buffer was written before the close failed.
  EXPECT_EQ(out.data, "\xEF\xBB\xBF" "x\r\n");
  EXPECT_TRUE(out.closed);
}

// ---- Through the file system that the program uses ----

class FakeFileSystemTest : public ::testing::Test {
 protected:
  FakeFileSystemTest() : scope_(fs_) { fs_.SetCurrentDirectory("/work"); }
  hv::testing::FakeFileSystem fs_;
  // Declared after fs_, so fs_ is built before it is installed and outlives the scope that
  // uninstalls it.
  platform::ScopedFileSystem scope_;
};

TEST_F(FakeFileSystemTest, AppendLineCreatesAndCloses) {
  TextStream::AppendLine("/work/a.log", "one", feAuto);
  TextStream::AppendLine("/work/a.log", "two", feAuto);
  const auto* entry = fs_.Find("/work/a.log");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->contents, "\xEF\xBB\xBF" "one\r\ntwo\r\n");
  // Each AppendLine opens and closes the file once, leaving no handle open.
  EXPECT_EQ(entry->close_calls, 2);
  EXPECT_EQ(fs_.open_handles(), 0);
}

TEST_F(FakeFileSystemTest, AppendLineReportsAFailedClose) {
  auto& entry = fs_.AddFile("/work/a.log", "x");
  entry.close_error = EIO;
  EXPECT_THROW(TextStream::AppendLine("/work/a.log", "y", feAuto), EWriteError);
  // The line is written in full before the close error is thrown.
  EXPECT_EQ(entry.contents, "xy\r\n");
  EXPECT_EQ(fs_.open_handles(), 0);
}

TEST_F(FakeFileSystemTest, AppendLineReportsAFailedWrite) {
  auto& entry = fs_.AddFile("/work/a.log", "x");
  entry.write_error = ENOSPC;
  try {
    TextStream::AppendLine("/work/a.log", "y", feAuto);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  // The failed write leaves the contents untouched, and the handle is still closed exactly once.
  EXPECT_EQ(entry.contents, "x");
  EXPECT_EQ(entry.close_calls, 1);
  EXPECT_EQ(fs_.open_handles(), 0);
}

TEST_F(FakeFileSystemTest, OpenErrorsNameTheFullPath) {
  // The fake takes names as they come; the message shows the full path.
  fs_.AddFile("locked.log", "x").open_error = EACCES;
  try {
    TextStream stream("locked.log", OpenMode::fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"/work/locked.log\". Permission denied");
  }
  // "./dir/" is reported as "/work/dir/", made absolute from the current directory.
  fs_.AddDirectory("./dir/");
  try {
    TextStream::AppendLine("./dir/", "x", feAuto);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"/work/dir/\". Is a directory");
  }
  EXPECT_EQ(fs_.open_handles(), 0);
}

TEST_F(FakeFileSystemTest, ReadFailureInTheMiddleOfAFile) {
  std::string text = kUtf8Mark;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  fs_.AddFile("/work/list.txt", text).fail_read_at_offset = 20000;
  TextStream stream("/work/list.txt", OpenMode::fmOpenRead);
  std::string line;
  int lines = 0;
  try {
    while (stream.ReadLine(&line)) ++lines;
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_GT(lines, 1000);
}

TEST_F(FakeFileSystemTest, SyncReachesTheFile) {
  TextStream stream("/work/out.txt", OpenMode::fmCreate);
  stream.WriteLine("x");
  // Sync writes out the buffered line and syncs the file, so the contents can be seen before
  // Close.
  stream.Sync();
  auto* entry = fs_.Find("/work/out.txt");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->sync_calls, 1);
  EXPECT_EQ(entry->contents, "\xEF\xBB\xBF" "x\r\n");
  entry->sync_error = EIO;
  // A failing sync raises EWriteError; Close still works and releases the handle.
  EXPECT_THROW(stream.Sync(), EWriteError);
  stream.Close();
  EXPECT_EQ(fs_.open_handles(), 0);
}

TEST_F(FakeFileSystemTest, CreateEmptiesAndReadOnlyRefusesWrites) {
  fs_.AddFile("/work/old.txt", "old");
  {
    TextStream stream("/work/old.txt", OpenMode::fmCreate);
    EXPECT_EQ(stream.Size(), 0);
    stream.Close();
  }
  EXPECT_EQ(fs_.Find("/work/old.txt")->contents, "");
  fs_.AddFile("/work/ro.txt", "abc");
  TextStream stream("/work/ro.txt", OpenMode::fmOpenRead);
  stream.WriteStr("x");
  // The buffered "x" reaches the read-only file only at Close, which fails there and leaves the
  // contents unchanged.
  EXPECT_THROW(stream.Close(), EWriteError);
  EXPECT_EQ(fs_.Find("/work/ro.txt")->contents, "abc");
}

}  // namespace
}  // namespace hv
