// The archive reader against archives made by the writer, and against broken ones.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"
#include "retrace_config.h"

namespace fs = std::filesystem;

namespace {

// Builds small archives in memory or in a temporary folder, opens them with the reader and checks
// directory entries, return codes and the bytes read. In the files made by hand here, member bytes
// come first, then 21 bytes per directory entry, then a 25-byte tail whose last four bytes hold
// the entry count plus one. The reader keeps its mode, directory and stream in global state, so
// archive_open, archive_open_member and archive_read must follow in that order, and the fixture
// closes the archive after each test. Scrambling undoes itself, so archive_unscramble also
// prepares entries written by hand.
std::vector<uint8_t> bytes_of(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Stores x low byte first over four bytes that must already exist, since the vector is not grown:
// 0x7FFFFFF0 becomes F0 FF FF 7F.
void put_u32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}

class Archive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/retrace-archive-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // The reader's state is global: a stream left open here would still be there in the next
        // test.
        archive_close();
        std::error_code ec;
        // ReadOnlyDataSetIsRead takes write permission off the folder, and without it the files
        // inside could not be removed. The error code overloads keep a failed cleanup from
        // throwing.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (fs::path(dir) / name).string(); }
    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string p = path(name);
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the path is handed out.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return p;
    }
    std::string pack(const std::string& name, const std::vector<ArchiveMember>& members,
                     bool exe = false, const std::string& password = RETRACE_ARCHIVE_PASSWORD) const
    {
        std::vector<uint8_t> out;
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so only compiles in a
        // void function.
        EXPECT_TRUE(archive_pack(members, password, exe, out, &error)) << error;
        return write_file(name, out);
    }
    // Reads n bytes from the stream as a string.
    static std::string read(size_t n)
    {
        // The filler differs from zero, so zeros in the result show that archive_read wrote them.
        // Its count is dropped here; tests that need it call archive_read directly.
        std::string s(n, '?');
        archive_read(s.data(), n);
        return s;
    }
    std::string dir;
};

}  // namespace

TEST(ArchiveScramble, PasswordAndKeyCycles)
{
    const char* pw = RETRACE_ARCHIVE_PASSWORD;
    const char* key = archive_key();
    ASSERT_EQ(std::strlen(pw), 8u);
    ASSERT_EQ(std::strlen(key), 43u);
    // Each string takes part with its closing zero, so the password repeats every 8 + 1 = 9 bytes
    // and the key every 43 + 1 = 44. Both start together again at 9 * 44 = 396, and 20 entries of
    // 21 bytes reach beyond byte 404, the last one checked.
    const int entries = 20;  // 420 bytes: past the common period of 396
    // XOR into zeros leaves the bare mask in the buffer, so each byte can be compared with the
    // password and key bytes that made it.
    std::vector<uint8_t> b(entries * 21, 0);
    archive_unscramble(b.data(), entries, pw);
    // The index picks the bytes: at 43 the key is on its zero and the password on 43 % 9 = 7; at
    // 404 both 404 % 9 and 404 % 44 are 8, the same state as at byte 8.
    struct Case {
        size_t k;
        uint8_t expect;
        const char* why;
    } cases[] = {
        {0, uint8_t(pw[0] ^ key[0]), "both start on byte 0"},
        {8, uint8_t(key[8]), "the password's zero: only the key acts"},
        {43, uint8_t(pw[43 % 9]), "the key's zero: only the password acts"},
        {396, uint8_t(pw[0] ^ key[0]), "the two cycles meet again"},
        {404, uint8_t(key[8]), "password zero again, 396 later"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(b[c.k], c.expect) << "byte " << c.k << ": " << c.why;
    // Its own inverse.
    archive_unscramble(b.data(), entries, pw);
    EXPECT_EQ(b, std::vector<uint8_t>(entries * 21, 0));
}

TEST(ArchiveScramble, EmptyPasswordChangesNothing)
{
    // Two entries' worth of bytes that are not all alike, so a change in place or a shift would
    // show.
    std::vector<uint8_t> b(42);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i * 7);
    const std::vector<uint8_t> before = b;
    archive_unscramble(b.data(), 2, "");
    EXPECT_EQ(b, before);
}

TEST_F(Archive, PackThenOpenRoundTrip)
{
    // The second offset is 4 because the members lie end to end: "CALC" fills bytes 0 to 3. A
    // member with no bytes still gets an entry, and opening it gives size 0, which is distinct
    // from ARCHIVE_NO_MEMBER.
    const std::string a = pack(
        "ilvano.dat",
        {{"calc.raw", bytes_of("CALC")}, {"t2.raw", bytes_of("flare map")}, {"empty.raw", {}}});
    ASSERT_EQ(archive_open(a.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_TRUE(archive_mode);
    ASSERT_EQ(archive_entry_count, 3);
    EXPECT_STREQ(archive_directory[1].name, "t2.raw");
    EXPECT_EQ(archive_directory[1].offset, 4u);
    EXPECT_EQ(archive_open_member("t2.raw"), 9);
    EXPECT_EQ(read(9), "flare map");
    EXPECT_EQ(archive_open_member("calc.raw"), 4);
    EXPECT_EQ(read(4), "CALC");
    EXPECT_EQ(archive_open_member("empty.raw"), 0);
    // Names are compared exactly.
    EXPECT_EQ(archive_open_member("CALC.RAW"), ARCHIVE_NO_MEMBER);
    EXPECT_EQ(archive_open_member("calc.ra"), ARCHIVE_NO_MEMBER);
    // The directory outlives archive_close, but the stream does not.
    archive_close();
    EXPECT_EQ(archive_open_member("calc.raw"), ARCHIVE_NO_MEMBER);
    EXPECT_EQ(read(4), std::string(4, '\0'));
}

TEST_F(Archive, ReadsPastAMemberGoOnIntoTheNextAndEndInZeros)
{
    const std::string a = pack("a.dat", {{"one", bytes_of("ab")}, {"two", bytes_of("cd")}});
    ASSERT_EQ(archive_open(a.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    archive_open_member("one");
    EXPECT_EQ(read(4), "abcd");  // nothing limits a read to its member
    // Four bytes are consumed, so what remains is the stored directory and the tail: 2 * 21 + 25 =
    // 67 bytes. The stream does not stop where the members end.
    const size_t rest = fs::file_size(a) - 4;
    // The extra 100 bytes start as 0xEE, so the loop below proves that archive_read clears the
    // part of the buffer it cannot fill, while its result counts only the 67 bytes that came from
    // the file.
    std::vector<uint8_t> tail(rest + 100, 0xEE);
    EXPECT_EQ(archive_read(tail.data(), tail.size()), rest);
    for (size_t i = rest; i < tail.size(); ++i)
        ASSERT_EQ(tail[i], 0) << "byte " << i << " past the end of the file";
}

TEST_F(Archive, EmptyDirectoryDuplicateNamesAndWrongPassword)
{
    const std::string empty = pack("empty.dat", {});
    // With no entries only the 25-byte tail is left, the smallest file that opens.
    EXPECT_EQ(fs::file_size(empty), 25u);
    ASSERT_EQ(archive_open(empty.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_EQ(archive_entry_count, 0);
    EXPECT_EQ(archive_open_member("calc.raw"), ARCHIVE_NO_MEMBER);

    const std::string dup =
        pack("dup.dat", {{"x.raw", bytes_of("first")}, {"x.raw", bytes_of("second")}});
    ASSERT_EQ(archive_open(dup.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    // The first entry with a matching name wins: 5 is the length of "first", where "second" would
    // give 6.
    EXPECT_EQ(archive_open_member("x.raw"), 5);
    EXPECT_EQ(read(5), "first");

    // Without a password the directory is used as stored.
    const std::string plain = pack("plain.dat", {{"p.raw", bytes_of("plain")}}, false, "");
    ASSERT_EQ(archive_open(plain.c_str(), ""), ARCHIVE_OK);
    EXPECT_EQ(archive_open_member("p.raw"), 5);
    // With the wrong password the names are garbage: the lookup fails and reads give zeros.
    ASSERT_EQ(archive_open(plain.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    // Opening succeeded because the entry count is stored unscrambled; a wrong password shows only
    // when a name is looked up.
    EXPECT_EQ(archive_open_member("p.raw"), ARCHIVE_NO_MEMBER);
    EXPECT_EQ(read(3), std::string(3, '\0'));
}

TEST_F(Archive, ExeNameMovesTheDirectoryOneByte)
{
    const std::vector<ArchiveMember> members = {{"pic1.raw", bytes_of("PIC")}};
    // The flag must agree with the name: the writer places the directory by the flag, the reader
    // by the file's extension.
    const std::string exe = pack("show.exe", members, true);
    ASSERT_EQ(archive_open(exe.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_EQ(archive_open_member("pic1.raw"), 3);
    EXPECT_EQ(read(3), "PIC");
    // The same bytes under a name without ".exe" are read one byte off: no member matches.
    fs::copy_file(exe, path("show.dat"));
    ASSERT_EQ(archive_open(path("show.dat").c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_EQ(archive_open_member("pic1.raw"), ARCHIVE_NO_MEMBER);
    // The writer's file variant picks the placement from the file name.
    std::string error;
    ASSERT_TRUE(archive_write(path("w.exe"), members, &error)) << error;
    ASSERT_EQ(archive_open(path("w.exe").c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_EQ(archive_open_member("pic1.raw"), 3);
}

TEST_F(Archive, BadArchivesGiveACodeAndNoReads)
{
    // The base for the broken variants is 4 data bytes + 21 for one entry + 25 for the tail = 50
    // bytes.
    std::vector<uint8_t> good;
    ASSERT_TRUE(archive_pack({{"a.raw", bytes_of("AAAA")}}, RETRACE_ARCHIVE_PASSWORD, false, good,
                             nullptr));
    // Replaces the stored count only. The value is entries plus one, so 3 claims two entries,
    // whose 2 * 21 + 25 = 67 bytes do not fit into 50.
    auto with_count = [&](uint32_t t) {
        std::vector<uint8_t> v = good;
        put_u32(v, v.size() - 4, t);
        return v;
    };
    // Both files are long enough for the entries they claim, so the limit of 50 entries alone
    // decides between them. Their directories hold no usable names, which does not matter to
    // archive_open.
    std::vector<uint8_t> fifty_one(51 * 21 + 25, 0);
    put_u32(fifty_one, fifty_one.size() - 4, 52);
    std::vector<uint8_t> fifty(50 * 21 + 25, 0);
    put_u32(fifty, fifty.size() - 4, 51);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        {"empty file", {}, ARCHIVE_BAD_COUNT},
        {"shorter than the count", {1, 0, 0}, ARCHIVE_BAD_COUNT},
        {"count 0", with_count(0), ARCHIVE_BAD_COUNT},
        {"count 52: 51 entries", fifty_one, ARCHIVE_BAD_COUNT},
        {"count 0xFFFFFFFF", with_count(0xFFFFFFFFu), ARCHIVE_BAD_COUNT},
        {"directory before the file start", with_count(3), ARCHIVE_BAD_COUNT},
        {"count alone", {1, 0, 0, 0}, ARCHIVE_BAD_COUNT},
        {"50 entries is the most", fifty, ARCHIVE_OK},
        {"truncated: the count is lost", std::vector<uint8_t>(good.begin(), good.end() - 5),
         ARCHIVE_BAD_COUNT},
    };
    // The cases share one file name and the reader's global state, so their order counts: the
    // truncated file comes right after the one with 50 entries, and the zero count expected there
    // shows that a failed open drops the previous directory.
    for (const Case& c : cases) {
        const std::string p = write_file("bad.dat", c.bytes);
        EXPECT_EQ(archive_open(p.c_str(), RETRACE_ARCHIVE_PASSWORD), c.code) << c.what;
        if (c.code != ARCHIVE_OK) {
            EXPECT_EQ(archive_entry_count, 0) << c.what;
            EXPECT_EQ(archive_open_member("a.raw"), ARCHIVE_NO_MEMBER) << c.what;
            EXPECT_EQ(read(4), std::string(4, '\0')) << c.what;
        }
    }
    EXPECT_EQ(archive_open(path("missing.dat").c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_NO_FILE);
    // A file that cannot be opened still leaves archive mode on, so the lookup that follows is
    // answered from an empty directory and not from loose files.
    EXPECT_TRUE(archive_mode);
    EXPECT_EQ(archive_open_member("a.raw"), ARCHIVE_NO_MEMBER);
}

TEST_F(Archive, OffsetsAndSizesPastTheEndReadOnlyWhatTheFileHolds)
{
    // Entries written by hand: one past the end, one straddling it.
    std::vector<uint8_t> dirbytes(2 * 21, 0);
    std::memcpy(dirbytes.data(), "far.raw", 7);
    put_u32(dirbytes, 13, 0x7FFFFFF0u);
    put_u32(dirbytes, 17, 192000);
    std::memcpy(dirbytes.data() + 21, "edge.raw", 8);
    put_u32(dirbytes, 21 + 13, 2);
    put_u32(dirbytes, 21 + 17, 0xFFFFFFFFu);
    // Scrambling has to come after the last field is in place, as the reader unscrambles the
    // directory as a whole.
    archive_unscramble(dirbytes.data(), 2, RETRACE_ARCHIVE_PASSWORD);
    std::vector<uint8_t> file = bytes_of("XYZW");
    file.insert(file.end(), dirbytes.begin(), dirbytes.end());
    // The added 25 bytes are the tail. Its last four then take 3, two entries plus one, and the
    // file has 4 + 42 + 25 = 71 bytes.
    file.resize(file.size() + 25, 0);
    put_u32(file, file.size() - 4, 3);
    const std::string p = write_file("edges.dat", file);

    ASSERT_EQ(archive_open(p.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    // The size comes from the entry as written; the offset beyond the end shows only on reading,
    // which then yields 0 bytes and a cleared buffer.
    EXPECT_EQ(archive_open_member("far.raw"), 192000);
    std::vector<uint8_t> buf(64, 0xEE);
    EXPECT_EQ(archive_read(buf.data(), buf.size()), 0u);
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0));
    // The largest 32-bit size must come back as a positive number: narrowed to 32 signed bits it
    // would be -1 and look like an error code.
    EXPECT_EQ(archive_open_member("edge.raw"), 0xFFFFFFFFLL);
    std::vector<uint8_t> big(file.size() + 10, 0xEE);
    // From offset 2 the 71-byte file has 69 bytes left, however large the entry's size is. The
    // first is 'Z' and position 69 is already filler.
    EXPECT_EQ(archive_read(big.data(), big.size()), file.size() - 2);
    EXPECT_EQ(big[0], 'Z');
    EXPECT_EQ(big[file.size() - 2], 0);
}

TEST_F(Archive, LooseFilesUnderNone)
{
    const std::string loose = write_file("loose.raw", bytes_of("LOOSE"));
    // The name "None" switches the reader to loose files: member names are then paths, and the
    // password plays no part.
    ASSERT_EQ(archive_open("None", RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_FALSE(archive_mode);
    // A loose file opens with 0, not with its size, so here 0 means success and does not say the
    // file is empty.
    EXPECT_EQ(archive_open_member(loose.c_str()), 0);
    EXPECT_EQ(read(5), "LOOSE");
    EXPECT_EQ(read(2), std::string(2, '\0'));
    EXPECT_EQ(archive_open_member(path("absent.raw").c_str()), ARCHIVE_NO_LOOSE_FILE);
    EXPECT_EQ(read(2), std::string(2, '\0'));  // no stream left open
}

TEST_F(Archive, ReadOnlyDataSetIsRead)
{
    const std::string a = pack("ro.dat", {{"pic.raw", bytes_of("RO")}});
    const std::string loose = write_file("ro.raw", bytes_of("LO"));
    fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(loose, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder loses its write permission last, since the files above have to be created in it
    // first. An attempt to create anything beside the archive would then fail for an ordinary
    // user.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = fs::last_write_time(a);
    ASSERT_EQ(archive_open(a.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_EQ(archive_open_member("pic.raw"), 2);
    EXPECT_EQ(read(2), "RO");
    archive_close();
    ASSERT_EQ(archive_open("None", ""), ARCHIVE_OK);
    EXPECT_EQ(archive_open_member(loose.c_str()), 0);
    EXPECT_EQ(read(2), "LO");
    EXPECT_EQ(fs::last_write_time(a), before);
}

TEST_F(Archive, WriterRefusesWhatTheReaderCannotHold)
{
    std::vector<uint8_t> out;
    std::string error;
    // One more than the 50 entries archive_open accepts.
    std::vector<ArchiveMember> many(51, ArchiveMember{"m.raw", {}});
    EXPECT_FALSE(archive_pack(many, "pw", false, out, &error));
    EXPECT_FALSE(error.empty());
    // The 13-byte name field needs room for a closing zero, so 12 characters is the longest name
    // that fits and 13 is refused.
    EXPECT_FALSE(archive_pack({{"thirteen.char", {}}}, "pw", false, out, &error));
    EXPECT_FALSE(archive_pack({{"", {}}}, "pw", false, out, &error));
    EXPECT_TRUE(archive_pack({{"twelve.chars", {}}}, "pw", false, out, &error));
}

TEST_F(Archive, DataCommandsPackListUnpack)
{
    write_file("one.raw", bytes_of("first member"));
    write_file("two.raw", bytes_of("2"));
    const std::string bin = RETRACE_DATA_BIN;
    const std::string a = path("out.dat");
    // Gives the raw status from system(), not an exit code, so the checks only tell zero from
    // nonzero.
    auto run = [](const std::string& cmd) {
        return std::system((cmd + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run(bin + " pack " + a + " " + path("one.raw") + " " + path("two.raw")), 0);
    ASSERT_EQ(archive_open(a.c_str(), RETRACE_ARCHIVE_PASSWORD), ARCHIVE_OK);
    EXPECT_EQ(archive_open_member("two.raw"), 1);
    archive_close();
    EXPECT_EQ(run(bin + " list " + a), 0);
    ASSERT_EQ(run(bin + " unpack " + a + " " + path("x")), 0);
    std::ifstream in(path("x/one.raw"), std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "first member");
    EXPECT_NE(run(bin + " list " + path("missing.dat")), 0);
    EXPECT_NE(run(bin + " pack " + a + " " + path("missing.raw")), 0);

    // A member whose size runs past the end: list and unpack say so (status 1) and unpack
    // keeps only what the file holds.
    std::vector<uint8_t> dirbytes(21, 0);
    std::memcpy(dirbytes.data(), "huge.raw", 8);
    // Offset 2 in a file of 4 + 21 + 25 = 50 bytes leaves 48 to unpack, whatever size the entry
    // states.
    put_u32(dirbytes, 13, 2);
    put_u32(dirbytes, 17, 0xFFFFFFFFu);
    archive_unscramble(dirbytes.data(), 1, RETRACE_ARCHIVE_PASSWORD);
    std::vector<uint8_t> file = bytes_of("XYZW");
    file.insert(file.end(), dirbytes.begin(), dirbytes.end());
    file.resize(file.size() + 25, 0);
    put_u32(file, file.size() - 4, 2);
    const std::string huge = write_file("huge.dat", file);
    EXPECT_NE(run(bin + " list " + huge), 0);
    EXPECT_NE(run(bin + " unpack " + huge + " " + path("h")), 0);
    EXPECT_EQ(fs::file_size(path("h/huge.raw")), file.size() - 2);
    // ... without first asking for the 4 GiB the entry claims.
    rusage children{};
    // For children, ru_maxrss is the peak of the largest one waited for so far, in KiB on Linux. A
    // buffer of the claimed size, once filled, would go far beyond the 512 MiB allowed here.
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 512L * 1024) << "largest child's peak in KiB";
}
