/*
 * Tests the building blocks beneath the key file: sealing and opening bytes, deriving the sealing
 * key, reading the machine id and creating the salt. A host id and a salt go into deriveKey, and
 * the resulting key seals a text into one block of nonce, ciphertext and tag that open takes apart
 * again. Fixed expected bytes pin the formats, since a file written earlier can be opened only
 * while they stay the same. The salt tests work on real files and watch their permissions through
 * the write hook of AtomicFile, which is global and has to be reset.
 */
#include "FileMode.h"
#include "KeyFixtures.h"

#include "platform/HostIdentity.h"
#include "platform/Sealing.h"

namespace {

using testsupport::TempEnvTest;

// AES-256-GCM reference vectors without additional data (test cases 13 to 15 of the GCM
// submission by McGrew and Viega).
struct GcmCase {
    const char *name;
    // This and the next three fields are hexadecimal text, two digits to a byte, which the test
    // decodes or compares in that form.
    const char *key;
    const char *nonce;
    const char *plain;
    const char *sealed; // ciphertext ‖ tag
};

// Expected bytes from outside this code catch a mistake that seal and open share, which a round
// trip would miss. In OneZeroBlock 16 bytes of plain text give 32 sealed bytes, and the box with
// its 12-byte nonce in front is 44 bytes long.
constexpr GcmCase kGcmCases[] = {
    {"EmptyPlaintext", "0000000000000000000000000000000000000000000000000000000000000000",
        "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"OneZeroBlock", "0000000000000000000000000000000000000000000000000000000000000000",
        "000000000000000000000000", "00000000000000000000000000000000",
        "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"FourBlocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
        "cafebabefacedbaddecaf888",
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
        "49a6b525b16aedf5aa0de657ba637b391aafd255",
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
        "56828838c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
};

class GcmVectors : public ::testing::TestWithParam<GcmCase> { };

TEST_P(GcmVectors, SealGivesNonceThenReferenceBytesAndOpensBack)
{
    const GcmCase &c = GetParam();
    const QByteArray key = QByteArray::fromHex(c.key);
    const QByteArray nonce = QByteArray::fromHex(c.nonce);
    const QByteArray plain = QByteArray::fromHex(c.plain);
    const std::optional<QByteArray> box = Sealing::seal(plain, key, nonce);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->toHex(), nonce.toHex() + QByteArray(c.sealed));
    // Opening takes no nonce argument because it reads the nonce from the front of the box.
    EXPECT_EQ(Sealing::open(*box, key), plain);
}

INSTANTIATE_TEST_SUITE_P(Reference, GcmVectors, ::testing::ValuesIn(kGcmCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Sealing, OpeningRefusesEverythingButTheSealedBytesUnderTheirKey)
{
    const QByteArray key = Sealing::deriveKey(keyfixtures::hostID(), keyfixtures::salt());
    const QByteArray box = *Sealing::seal("{\"k\":\"v\"}", key, keyfixtures::nonce());
    // The untouched box must open first, or the refusals below would prove nothing.
    ASSERT_TRUE(Sealing::open(box, key));

    // Returns a copy of the box with the lowest bit of one byte inverted, the smallest change
    // there can be.
    const auto flipped = [&](qsizetype at) {
        QByteArray b = box;
        b[at] = char(b[at] ^ 0x01);
        return b;
    };
    QByteArray otherSalt = keyfixtures::salt();
    otherSalt[0] = 'x';
    // The 9 bytes of JSON make a box of 12 + 9 + 16 = 37 bytes. The flips hit byte 0 in the nonce,
    // byte 12 at the start of the ciphertext and byte 36 at the end of the tag. The shortened box
    // has 27 bytes, one less than nonce and tag need. In the other cases the box is intact and
    // just the key differs.
    const struct {
        const char *name;
        QByteArray box;
        QByteArray key;
    } cases[] = {
        {"another computer", box, Sealing::deriveKey(QByteArray(16, '\x01'), keyfixtures::salt())},
        {"another salt", box, Sealing::deriveKey(keyfixtures::hostID(), otherSalt)},
        {"changed nonce", flipped(0), key},
        {"changed ciphertext", flipped(Sealing::kNonceSize), key},
        {"changed tag", flipped(box.size() - 1), key},
        {"cut short", box.first(Sealing::kNonceSize + Sealing::kTagSize - 1), key},
        {"key of the wrong size", box, key.first(16)},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(Sealing::open(c.box, c.key)) << c.name;
}

TEST(Sealing, KeyIsSha256OfHostIdThenSalt)
{
    // Pins the derivation, including the order of its two inputs. Any change here would make
    // existing key files impossible to open.
    EXPECT_EQ(Sealing::deriveKey(keyfixtures::hostID(), keyfixtures::salt()).toHex(),
        QByteArray("0825ec8a25139d0bc287256c8ce7e75b38e50973d52a46b3d44515297f3eb1dc"));
}

TEST(Sealing, RandomBytesDifferBetweenCalls)
{
    const auto a = Sealing::randomBytes(Sealing::kNonceSize);
    const auto b = Sealing::randomBytes(Sealing::kNonceSize);
    // Both results are checked before they are dereferenced, as the random source can report
    // failure by returning nothing.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), Sealing::kNonceSize);
    EXPECT_NE(*a, *b);
}

// The machine id files, first then second, and the host id read from them.
struct HostIdCase {
    const char *name;
    // Nothing means that the file is not created, while an empty array creates an empty file. The
    // two are separate cases below.
    std::optional<QByteArray> first;
    std::optional<QByteArray> second;
    // The 16 decoded bytes, not the hexadecimal text.
    std::optional<QByteArray> expected;
};

using HostIdentityTest = TempEnvTest;

TEST_F(HostIdentityTest, ReadsTheFirstFileWithThirtyTwoHexDigits)
{
    const QByteArray idA = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    const QByteArray idB = "00112233445566778899AABBCCDDEEFF";
    // An unusable first file leads on to the second, whether it is missing, empty, one digit short
    // or holds other text. In the case with zz the length is right but two characters are not
    // digits, and without a second file there is no id at all.
    const HostIdCase cases[] = {
        {"id with line feed", idA + "\n", idB, QByteArray::fromHex(idA)},
        {"upper-case digits", idB, std::nullopt, QByteArray::fromHex(idB)},
        {"first missing", std::nullopt, idB + "\n", QByteArray::fromHex(idB)},
        {"first empty", QByteArray(), idB, QByteArray::fromHex(idB)},
        {"first on first boot", "uninitialized\n", idA, QByteArray::fromHex(idA)},
        {"first too short", idA.first(31), idA, QByteArray::fromHex(idA)},
        {"first not hexadecimal", "zz" + idA.sliced(2), std::nullopt, std::nullopt},
        {"both missing", std::nullopt, std::nullopt, std::nullopt},
        {"both unusable", "", "uninitialized", std::nullopt},
    };
    int n = 0;
    for (const HostIdCase &c : cases) {
        // Each case gets its own folder, so a file written for one case cannot be found by a later
        // one that expects it to be missing.
        const QString dir = tempEnv.home() + u"/case"_s + QString::number(n++);
        QDir().mkpath(dir);
        const QString first = dir + u"/etc-machine-id"_s;
        const QString second = dir + u"/dbus-machine-id"_s;
        if (c.first)
            keyfixtures::putFile(first, *c.first);
        if (c.second)
            keyfixtures::putFile(second, *c.second);
        const std::optional<QByteArray> got = HostIdentity::read({first, second});
        EXPECT_EQ(got, c.expected) << c.name;
        if (got) {
            EXPECT_EQ(got->size(), 16) << c.name;
        }
    }
}

TEST(HostIdentity, ThisComputerHasOne)
{
    // The install script makes sure of a machine id; the key file depends on it.
    EXPECT_TRUE(HostIdentity::read());
}

using SaltTest = TempEnvTest;

TEST_F(SaltTest, MissingSaltIsCreatedOncePrivateFromItsFirstByte)
{
    // With a umask of 0 nothing strips permission bits, so 0600 below can only come from the code
    // that creates the file.
    testsupport::UmaskGuard permissive(0);
    const QString path = tempEnv.home() + u"/key.salt"_s;
    unsigned modeBeforeFirstByte = 0;
    // Records the mode of the temporary file while it is still empty. Looking at the finished file
    // alone would miss a moment in which others could have read it.
    AtomicFile::setBeforeFirstWriteHook(
        [&](const QString &temp) { modeBeforeFirstByte = testsupport::fileMode(temp); });
    const Result<QByteArray> made = Sealing::loadOrCreateSalt(path);
    // Reset before the first assertion, because a failing ASSERT leaves the test and the hook
    // refers to a local variable.
    AtomicFile::setBeforeFirstWriteHook({});
    ASSERT_TRUE(made.ok()) << made.error->text.toStdString();
    EXPECT_EQ(made.value().size(), 32);
    EXPECT_EQ(modeBeforeFirstByte, 0600u);
    EXPECT_EQ(testsupport::fileMode(path), 0600u);
    EXPECT_EQ(AtomicFile::read(path), made.value());
    // A second call must load the same bytes. A new salt would change the derived key and lock out
    // what was sealed under the old one.
    EXPECT_EQ(Sealing::loadOrCreateSalt(path), made);
}

TEST_F(SaltTest, ExistingSaltThatCannotServeIsNeverReplaced)
{
    const QString dir = tempEnv.home();
    // A wrong length is reported as a parse error naming the size found, and a path that cannot be
    // read as an I/O error. In neither case may a new salt take its place, since that would remove
    // any chance of repairing the old one.
    const struct {
        const char *name;
        bool folder; // a folder stands where the file should be
        QByteArray content;
        const char *reason;
    } cases[] = {
        {"one byte short", false, QByteArray(31, 's'), "31 bytes"},
        {"one byte long", false, QByteArray(33, 's'), "33 bytes"},
        {"empty file", false, QByteArray(), "0 bytes"},
        {"cannot be read", true, QByteArray(), "cannot be read"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString path = dir + u"/salt"_s + QString::number(n++);
        if (c.folder)
            QDir().mkpath(path);
        else
            keyfixtures::putFile(path, c.content);
        const Result<QByteArray> got = Sealing::loadOrCreateSalt(path);
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error->kind, c.folder ? ServiceError::Kind::io : ServiceError::Kind::parse)
            << c.name;
        EXPECT_TRUE(got.error->text.contains(QLatin1String(c.reason)))
            << c.name << ": " << got.error->text.toStdString();
        if (c.folder) {
            EXPECT_TRUE(QFileInfo(path).isDir()) << c.name;
        } else {
            // The content must be unchanged after the refusal, down to the empty file staying
            // empty.
            EXPECT_EQ(AtomicFile::read(path), c.content) << c.name;
        }
    }
}

} // namespace
