/*
 * Runs the engine's downloads against fake uv and hf programs, which read their size, pace and way
 * of failing from FAKE_HF_* variables. A test sets those variables before calling download(), then
 * waits until the download entry and the child processes are gone, and only then looks at the
 * installed list, the error text and the log. Progress tests must connect their recorder before
 * the download starts, or the first value is lost. The last two tests build model folders by hand,
 * to check how the cache is listed and how a folder's size is counted.
 */
#include "EngineFixture.h"

#include <algorithm>

namespace {

using localengine::EngineTest;
using InstalledMLXModel = MLXService::InstalledMLXModel;

MLXModelSpec catalogueRow(const QString &repo)
{
    return MLXLocal::curatedSpec(repo).value();
}

const QString kSmallRepo = u"mlx-community/Qwen3-0.6B-4bit"_s; // 0.4 GB, "Qwen3 0.6B"
const QString kOtherRepo = u"mlx-community/SmolLM3-3B-4bit"_s; // 1.7 GB, "SmolLM3 3B"

QString stoppedText(const QString &displayName)
{
    return u"Download of %1 stopped (partial data kept, it will resume)."_s.arg(displayName);
}

class DownloadTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        placeUv();
    }

    //! Every value `downloads` took for `repo`, in order.
    void recordProgress(const QString &repo)
    {
        // The signal carries no repo, so it also arrives for other downloads and when this entry
        // is removed; the contains() check skips those last cases. Equal values are appended
        // again, so the list may hold repeats.
        QObject::connect(&engine(), &MLXService::downloadsChanged, [this, repo] {
            if (engine().downloads().contains(repo))
                progress.append(engine().downloads().value(repo));
        });
    }

    bool waitForEnd()
    {
        // Both conditions are needed: an empty download list alone would not show that the child
        // processes have finished as well.
        return testsupport::waitUntil(
            [&] { return engine().downloads().isEmpty() && childrenIdle(); });
    }

    QString folder(const QString &repo) const { return MLXLocal::modelFolder(repo); }

    //! A complete model in the cache as the hub leaves it: weights of `weightBytes` bytes.
    void placeModel(const QString &repo, qint64 weightBytes)
    {
        // The real data lies in blobs, while the snapshot holds only links to it. The config is 2
        // bytes long, so a model placed with 1000 bytes of weights must be listed with 1002.
        const QString root = folder(repo);
        QDir().mkpath(root + u"/blobs"_s);
        QDir().mkpath(root + u"/snapshots/abc"_s);
        QFile config(root + u"/blobs/cfg"_s);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("{}");
        config.close();
        QFile weights(root + u"/blobs/w"_s);
        ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
        // Growing the file by resize() gives it its length without writing any data.
        weights.resize(weightBytes);
        weights.close();
        // A relative link target is resolved from the link's own folder, so two steps up from
        // snapshots/abc lead back to the model's root.
        QFile::link(u"../../blobs/cfg"_s, root + u"/snapshots/abc/config.json"_s);
        QFile::link(u"../../blobs/w"_s, root + u"/snapshots/abc/model.safetensors"_s);
    }

    QList<double> progress;
};

TEST_F(DownloadTest, DownloadShowsProgressAndEndsInstalled)
{
    // The catalogue's 0.4 GB, as a sparse file, in four steps.
    setEnv("FAKE_HF_BYTES", "400000000");
    setEnv("FAKE_HF_STEP_MS", "40");
    recordProgress(kSmallRepo);
    engine().download(catalogueRow(kSmallRepo));
    // The entry must exist as soon as download() returns. The default of -1 tells a missing entry
    // from one that stands at 0.
    EXPECT_EQ(engine().downloads().value(kSmallRepo, -1), 0.0);
    ASSERT_TRUE(waitForEnd());

    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.0);
    // is_sorted() accepts equal neighbours, so repeated values pass and only a step backwards
    // fails.
    EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
    EXPECT_GT(progress.last(), 0.0);
    // All 400000000 bytes of a 0.4 GB row would make 1.0; the value is held at 0.99 because only
    // the end of the process completes a download.
    EXPECT_LE(progress.last(), 0.99);
    EXPECT_EQ(engine().lastError(), QString());

    ASSERT_EQ(started(u"uv"_s).size(), 1);
    EXPECT_EQ(started(u"uv"_s)[0].arguments,
        (QStringList {u"tool"_s, u"run"_s, u"--from"_s, u"huggingface_hub"_s, u"hf"_s,
            u"download"_s, kSmallRepo}));
    EXPECT_TRUE(engine().isInstalled(kSmallRepo));
    // Repo names are compared with their case, even where the file system might not do so.
    EXPECT_FALSE(engine().isInstalled(kSmallRepo.toLower()));
    ASSERT_EQ(engine().installedModels().size(), 1);
    EXPECT_EQ(engine().installedModels()[0],
        (InstalledMLXModel {kSmallRepo, u"Qwen3 0.6B"_s, 400000000 + 23 + 16}));
    // The chat sees it at once: the scan cache was emptied.
    ASSERT_EQ(MLXLocal::providerSpec().models.size(), 1);
    EXPECT_EQ(MLXLocal::providerSpec().models[0].id, kSmallRepo);
    EXPECT_TRUE(
        readLog(u"mlx-downloads.log"_s)
            .contains(u"Downloading %1 model.safetensors: 400000000/400000000"_s.arg(kSmallRepo)));
}

TEST_F(DownloadTest, SecondRequestWhileDownloadingIsIgnored)
{
    // Ten steps of 30 ms keep the first download busy for about 300 ms, well past the second
    // request.
    setEnv("FAKE_HF_STEPS", "10");
    setEnv("FAKE_HF_STEP_MS", "30");
    engine().download(catalogueRow(kSmallRepo));
    engine().download(catalogueRow(kSmallRepo));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(started(u"uv"_s).size(), 1);
    EXPECT_TRUE(engine().isInstalled(kSmallRepo));
}

TEST_F(DownloadTest, ProgressStopsAt99PercentForARowWithoutSize)
{
    // A size of 0 counts as 50 MB; this download outgrows it and lingers before it ends.
    const MLXModelSpec row {u"mlx-community/Tiny-Model-4bit"_s, u"Tiny"_s, {}, 0, 8, {}, {}};
    // 80 MB against the assumed 50 MB would give 1.6, so the cap has to act. The linger keeps the
    // entry alive long enough for the capped value to be seen.
    setEnv("FAKE_HF_BYTES", "80000000");
    setEnv("FAKE_HF_STEPS", "2");
    setEnv("FAKE_HF_LINGER_MS", "300");
    recordProgress(row.repo);
    engine().download(row);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !progress.isEmpty() && progress.last() == 0.99; }));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(*std::max_element(progress.cbegin(), progress.cend()), 0.99);
    EXPECT_TRUE(engine().isInstalled(row.repo));
}

TEST_F(DownloadTest, CancelEndsTheWholeDownloadAndAnotherOneResumes)
{
    // 600 steps of 100 ms make a minute. Each step adds about 0.17 percent, so the wait for more
    // than 0.02 ends after roughly 13 steps, with nearly all of the download still to come.
    setEnv("FAKE_HF_STEPS", "600");
    setEnv("FAKE_HF_STEP_MS", "100");
    recordProgress(kSmallRepo);
    setEnv("FAKE_HF_BYTES", "400000000");
    engine().download(catalogueRow(kSmallRepo));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !progress.isEmpty() && progress.last() > 0.02; }));
    ASSERT_EQ(started(u"hf"_s).size(), 1);
    // The pid of uv also serves as the id of its process group, which takes in the hf worker. It
    // is read before the cancel, for the check that the whole group has gone.
    const qint64 uvGroup = started(u"uv"_s)[0].pid;

    engine().cancelDownload(kSmallRepo);
    ASSERT_TRUE(waitForEnd());
    // uv and the worker it started, both gone (left alone, the worker would run a minute).
    EXPECT_TRUE(testsupport::waitUntil([&] { return !ProcessUtil::groupAlive(uvGroup); }, 30s));
    EXPECT_EQ(engine().lastError(), stoppedText(u"Qwen3 0.6B"_s));
    EXPECT_FALSE(engine().isInstalled(kSmallRepo));
    // Measured only after the group has ended, since a living worker could still make the file
    // grow.
    const qint64 kept = QFileInfo(folder(kSmallRepo) + u"/blobs/weights0001.incomplete"_s).size();
    EXPECT_GT(kept, 0);
    EXPECT_TRUE(readLog(u"mlx-downloads.log"_s).contains(u"interrupted"_s));

    // Requested again: the share already there shows at once, and the download completes.
    progress.clear();
    setEnv("FAKE_HF_STEPS", "4");
    setEnv("FAKE_HF_STEP_MS", "100");
    engine().download(catalogueRow(kSmallRepo));
    EXPECT_EQ(engine().lastError(), QString());
    ASSERT_TRUE(testsupport::waitUntil([&] { return progress.size() >= 2; }));
    // The second recorded value must already count the kept bytes: with 10000000 kept, it has to
    // be at least 0.025.
    EXPECT_GE(progress[1], double(kept) / 400000000.0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(engine().isInstalled(kSmallRepo));
    EXPECT_TRUE(readLog(u"mlx-downloads.log"_s)
                    .contains(u"Resuming %1 from %2 bytes"_s.arg(kSmallRepo).arg(kept)));
}

// One way for a download to end. The exit status and the completeness of the files vary
// separately, to show that the latter decides the result and the text.
struct EndCase {
    const char *name;
    QByteArray failAtStep; //!< empty: runs to the end
    QByteArray exitStatus;
    bool installed;
    bool stoppedMessage;
};

class DownloadEnd : public DownloadTest, public ::testing::WithParamInterface<EndCase> { };

TEST_P(DownloadEnd, TextOnlyWhenTheModelIsIncomplete)
{
    const EndCase &c = GetParam();
    // With an empty step the variable stays unset, so the fake program runs through.
    if (!c.failAtStep.isEmpty())
        setEnv("FAKE_HF_FAIL_AT_STEP", c.failAtStep);
    setEnv("FAKE_HF_EXIT", c.exitStatus);
    engine().download(catalogueRow(kOtherRepo));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(engine().isInstalled(kOtherRepo), c.installed);
    EXPECT_EQ(engine().lastError(), c.stoppedMessage ? stoppedText(u"SmolLM3 3B"_s) : QString());
}

// The second row leaves the model incomplete although the configured exit status is 0, and the
// third has a complete model with status 1. Only the second may report a stopped download.
const EndCase kEndCases[] = {
    {"completes", {}, "0", true, false},
    {"fails_midway", "2", "0", false, true},
    {"fails_after_the_model_was_complete", {}, "1", true, false},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(LocalEngine, DownloadEnd, ::testing::ValuesIn(kEndCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DownloadTest, TwoDownloadsAtOnceShareTheLog)
{
    setEnv("FAKE_HF_STEPS", "6");
    setEnv("FAKE_HF_STEP_MS", "60");
    engine().download(catalogueRow(kSmallRepo));
    engine().download(catalogueRow(kOtherRepo));
    EXPECT_EQ(engine().downloads().keys(), (QStringList {kSmallRepo, kOtherRepo}));
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(engine().isInstalled(kSmallRepo));
    EXPECT_TRUE(engine().isInstalled(kOtherRepo));
    // Lines of both repos must be present: the download started second may not empty the log that
    // the first is writing to.
    const QString log = readLog(u"mlx-downloads.log"_s);
    EXPECT_TRUE(log.contains(u"Downloading %1 model.safetensors"_s.arg(kSmallRepo)));
    EXPECT_TRUE(log.contains(u"Downloading %1 model.safetensors"_s.arg(kOtherRepo)));
}

TEST_F(DownloadTest, DownloadRunsWhenItsLogCannotBeOpened)
{
    // A folder at the log's path makes opening it as a file fail, whatever the user's rights are.
    QDir().mkpath(tempEnv.appDataDir() + u"/mlx-downloads.log"_s);
    engine().download(catalogueRow(kSmallRepo));
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(engine().isInstalled(kSmallRepo));
    EXPECT_EQ(engine().lastError(), QString());
}

TEST_F(DownloadTest, WithoutUvNothingStarts)
{
    if (systemProgramsPresent())
        GTEST_SKIP() << "uv is installed system-wide on this machine";
    // SetUp() has placed uv, so it must go before this test's first engine() call.
    QFile::remove(home() + u"/.local/bin/uv"_s);
    engine().download(catalogueRow(kSmallRepo));
    EXPECT_FALSE(engine().uvAvailable());
    EXPECT_EQ(engine().lastError(), MLXService::uvMissingText());
    EXPECT_TRUE(engine().downloads().isEmpty());
}

TEST_F(DownloadTest, InstalledListComesFromTheCacheWithNamesAndSizes)
{
    placeModel(u"mlx-community/Qwen3-14B-4bit"_s, 1000);
    placeModel(u"mlx-community/phi-4-4bit"_s, 2000);
    placeModel(u"mlx-community/Some-Model-4bit"_s, 3000);
    placeModel(u"owner/my-mlx-model"_s, 4000);
    placeModel(u"someone/llama-7b"_s, 5000); // not an MLX model
    // QList compares by position, so the order counts too: phi-4 was placed second but comes
    // first. A name like "Phi-4 14B" cannot be derived from its repo; for the unlisted ones dashes
    // become blanks, and only the mlx-community owner is dropped.
    EXPECT_EQ(engine().installedModels(),
        (QList<InstalledMLXModel> {
            {u"mlx-community/phi-4-4bit"_s, u"Phi-4 14B"_s, 2002},
            {u"mlx-community/Qwen3-14B-4bit"_s, u"Qwen3 14B"_s, 1002},
            {u"mlx-community/Some-Model-4bit"_s, u"Some Model 4bit"_s, 3002},
            {u"owner/my-mlx-model"_s, u"owner/my mlx model"_s, 4002},
        }));

    // Deleting removes the folder and rebuilds the list from disk.
    engine().deleteModel(u"mlx-community/phi-4-4bit"_s);
    EXPECT_FALSE(QFileInfo::exists(folder(u"mlx-community/phi-4-4bit"_s)));
    EXPECT_EQ(engine().installedModels().size(), 3);
    EXPECT_FALSE(engine().isInstalled(u"mlx-community/phi-4-4bit"_s));

    // Deleting what is not there says nothing, and still rebuilds the list.
    placeModel(kSmallRepo, 10);
    engine().deleteModel(u"mlx-community/Not-There-4bit"_s);
    EXPECT_EQ(engine().lastError(), QString());
    // This model was put on disk after the list was last built, so it can appear only if the
    // failed delete scanned the cache again.
    EXPECT_TRUE(engine().isInstalled(kSmallRepo));
    EXPECT_EQ(engine().installedModels().first().repo, kSmallRepo);
}

struct SizeCase {
    const char *name;
    std::function<void(const QString &folder)> arrange;
    qint64 bytes;
};

// Creates the parent folders and a file of the given length without writing data. A file that
// cannot be opened is passed over here and shows up as a wrong total in the test.
void put(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
}

class DirectorySize : public testsupport::TempEnvTest,
                      public ::testing::WithParamInterface<SizeCase> { };

TEST_P(DirectorySize, CountsFilesOnceAndFollowsNoLinks)
{
    // The folder is not created here, because the missing_folder row needs it to be absent; the
    // other rows create it themselves.
    const QString root = tempEnv.home() + u"/measured"_s;
    GetParam().arrange(root);
    EXPECT_EQ(MLXService::directorySize(root), GetParam().bytes);
}

const SizeCase kSizeCases[] = {
    {"missing_folder", [](const QString &) {}, 0},
    {"empty_folder", [](const QString &root) { QDir().mkpath(root); }, 0},
    {"nested_and_hidden_files",
        [](const QString &root) {
            put(root + u"/a"_s, 10);
            put(root + u"/deep/er/b"_s, 20);
            put(root + u"/.hidden/.c"_s, 30);
        },
        60},
    {"link_to_a_file_inside_counts_once",
        [](const QString &root) {
            put(root + u"/blobs/w"_s, 100);
            QDir().mkpath(root + u"/snapshots"_s);
            // The link leads to a file already counted under blobs, so following it would give
            // 200.
            QFile::link(root + u"/blobs/w"_s, root + u"/snapshots/model.safetensors"_s);
        },
        100},
    {"linked_folder_is_not_entered",
        [](const QString &root) {
            put(root + u"/../elsewhere/big"_s, 1000);
            put(root + u"/small"_s, 1);
            // The linked folder lies beside the measured one. Entering it would give 1001; the
            // link itself must add nothing either.
            QFile::link(root + u"/../elsewhere"_s, root + u"/link"_s);
        },
        1},
};

INSTANTIATE_TEST_SUITE_P(LocalEngine, DirectorySize, ::testing::ValuesIn(kSizeCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
