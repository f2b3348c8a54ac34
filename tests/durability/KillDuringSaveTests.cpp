// A save killed at any moment leaves every file whole: its old content or its new one. Two programs saving
// at once never show a reader anything else either.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "DurabilitySupport.h"

using namespace durability;
namespace fs = std::filesystem;

namespace
{

// TOVRIN_DURABILITY_KILLS sets the number of kills (1000 for the full run).
int KillCount()
{
    const char* text = std::getenv("TOVRIN_DURABILITY_KILLS");
    const int count = text != nullptr ? std::atoi(text) : 0;
    // atoi gives 0 for text it cannot parse, so a missing, unparsable, zero or negative setting
    // all fall back to 60 kills.
    return count > 0 ? count : 60;
}

// A fresh, uniquely named temporary directory that is removed with everything in it when the
// object goes out of scope; if mkdtemp fails the path stays empty, which the tests check with
// ASSERT_FALSE before using it.
class Folder
{
public:
    explicit Folder(const char* name)
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_Path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(m_Path, ignored);
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// A spawned process and the read end of the pipe carrying its standard output; the default -1
// values are what a failed pipe2 returns, and the test rejects a pid of -1 or below.
struct Child
{
    pid_t m_Pid = -1;
    int m_Output = -1; // the child's standard output
};

// Both pipe ends are close-on-exec, so in the child only the dup2 copy on standard output survives
// exec; the parent closes its write end so that a read sees end-of-file once the child has gone.
Child Spawn(const std::vector<std::string>& words)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipeEnds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stream flushes the
        // child inherited from the parent through fork.
        _exit(127);
    }
    close(pipeEnds[1]);
    return {pid, pipeEnds[0]};
}

// Reads what is there, waiting up to timeoutMs for the first byte; false at the end of the output.
bool ReadSome(int fd, std::string& into, int timeoutMs)
{
    pollfd poller{fd, POLLIN, 0};
    // A timeout or poll error appends nothing but still returns true, so callers treat "nothing
    // yet" like "more may come"; only a read of 0 bytes or an error ends the output.
    if (poll(&poller, 1, timeoutMs) <= 0)
        return true;
    char block[4096];
    const ssize_t got = read(fd, block, sizeof(block));
    if (got <= 0)
        return false;
    into.append(block, static_cast<size_t>(got));
    return true;
}

// Waits for the child with a bound; kills it when the bound runs out. The exit status, -1 for a signal.
int WaitFor(pid_t pid, std::chrono::seconds bound)
{
    // Polls with WNOHANG every 5 ms instead of blocking, so the deadline can be enforced; -2 for a
    // timeout keeps it apart from a normal exit status and from -1 for a signal.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> TextsOf(const std::vector<std::string>& files)
{
    std::vector<std::string> texts;
    for (const std::string& file : files)
        texts.push_back(ReadFileText(file));
    return texts;
}

// File names without their folders for files[first] up to files[first + count - 1].
std::vector<std::string> NamesOf(const std::vector<std::string>& files, size_t first, size_t count)
{
    std::vector<std::string> names;
    for (size_t at = first; at < first + count; ++at)
        names.push_back(fs::path(files[at]).filename().string());
    return names;
}

// Leftovers of the save folders that are not temporaries of the saved files; the temporaries are counted.
std::vector<std::string> ForeignLeftovers(const std::vector<std::string>& files, int& temporaries)
{
    // The three INI files share one folder and files[3], the mod list, lies in another; each
    // folder is scanned for its own names, and an entry is a temporary when IsTemporaryOf matches
    // it to any of those names. temporaries is only added to, so callers start it at 0.
    std::vector<std::string> foreign;
    const std::vector<std::pair<std::string, std::vector<std::string>>> folders = {
        {fs::path(files[0]).parent_path().string(), NamesOf(files, 0, 3)},
        {fs::path(files[3]).parent_path().string(), NamesOf(files, 3, 1)}};
    for (const auto& [folder, names] : folders)
    {
        for (const std::string& entry : LeftoversIn(folder, names))
        {
            bool temporary = false;
            for (const std::string& name : names)
                temporary = temporary || IsTemporaryOf(entry, name);
            if (temporary)
                ++temporaries;
            else
                foreign.push_back(entry);
        }
    }
    return foreign;
}

// The INI texts the launcher writes for generations first..last + 1 on top of start: the texts after last
// (start itself when last < first) and after last + 1.
std::pair<std::vector<std::string>, std::vector<std::string>>
ExpectedTexts(const std::string& scratch, const std::vector<std::string>& start, uint64_t first, int64_t last)
{
    // The scratch folder is wiped first so that nothing from an earlier round's replay leaks into
    // this one.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::create_directories(scratch);
    std::vector<std::string> files;
    {
        // The probe rig is only asked where the files go; model is built after the start texts are
        // in place, so the replay runs the launcher's own save code from the same content the
        // files held.
        SaveRig probe(scratch);
        files = probe.SavedFiles();
    }
    fs::create_directories(fs::path(files[0]).parent_path());
    for (size_t at = 0; at < 3; ++at)
        WriteFileText(files[at], start[at]);
    SaveRig model(scratch);
    std::vector<std::string> before(start.begin(), start.begin() + 3);
    std::vector<std::string> after;
    // Example: first = 5, last = 7 replays 5, 6, 7 and 8, leaving before as the texts after 7 and
    // after as those after 8; with last = first - 1 (no save finished) only generation first runs
    // and before keeps start.
    for (uint64_t generation = first; static_cast<int64_t>(generation) <= last + 1; ++generation)
    {
        ApplyGeneration(model.m_Launcher, generation, 0);
        model.m_Launcher.SaveSettings();
        after = {model.m_Launcher.m_EngineIni.GetText(), model.m_Launcher.m_ServerSettingsIni.GetText(),
                 model.m_Launcher.m_GameIni.GetText()};
        if (static_cast<int64_t>(generation) <= last)
            before = after;
    }
    return {before, after};
}

} // namespace

// Each round starts the save loop at generation next, kills it at a random moment, and checks that
// each file equals either the last save the loop reported whole or the save that was in progress.
TEST(KillDuringSave, EveryFileHoldsItsOldOrItsNewContent)
{
    const int kills = KillCount();
    Folder base("tovrin-kill");
    Folder scratch("tovrin-kill-model");
    ASSERT_FALSE(base.Path().empty());
    ASSERT_FALSE(scratch.Path().empty());
    std::vector<std::string> files;
    std::vector<std::string> baseline;
    {
        SaveRig rig(base.Path());
        PlaceWorkshopPaks(rig.m_Launcher);
        ApplyGeneration(rig.m_Launcher, 0, 0);
        ASSERT_TRUE(rig.m_Launcher.SaveSettings());
        ASSERT_TRUE(rig.m_Launcher.GenerateModListFile());
        files = rig.SavedFiles();
        baseline = TextsOf(files);
    }
    // Kept open for the whole test and used only to compute the expected mod list text of a
    // generation.
    SaveRig lister(base.Path());
    // What the files are taken to hold when a round starts; it is replaced by what was found after
    // each kill.
    std::vector<std::string> model = baseline;

    // The seed is printed with every failure so that a run's random timings can be reproduced.
    const auto seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::mt19937_64 random(seed);
    // The first generation the next child saves; after each round it moves two past the last
    // reported save, because generation last + 1 may already be partly on disk.
    uint64_t next = 1;
    // Running estimate of one save's duration in seconds, used to size the kill window.
    double secondsPerSave = 0.02;
    int filesChecked = 0;
    int wrongFiles = 0;
    int killsInsideAFile = 0;  // a temporary file was left: killed between its creation and its rename
    int killsBetweenFiles = 0; // some files new, others old: killed between the files of one save
    int savesDone = 0;
    int survived = 0;
    // The loop stops at the first round with a wrong file, since model would then start the next
    // round from a damaged file.
    for (int round = 0; round < kills && wrongFiles == 0; ++round)
    {
        // Every save adds lines to the INI files; now and then they start over, as after an operator's edit.
        if (round % 100 == 99)
        {
            // Rounds 99, 199, ... do this reset, so the files never grow across more than 100
            // rounds.
            for (size_t at = 0; at < files.size(); ++at)
                WriteFileText(files[at], baseline[at]);
            model = baseline;
        }
        Child child = Spawn({SAVE_LOOP_PATH, "loop", base.Path(), std::to_string(next)});
        ASSERT_GT(child.m_Pid, 0);
        std::string output;
        const bool early = random() % 10 == 0; // now and then a kill during the start or the first load
        const auto started = std::chrono::steady_clock::now();
        // Without an early kill, waits up to 60 s for "ready" so the kill lands while the loop is
        // saving rather than during its start.
        while (!early && output.find("ready\n") == std::string::npos &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
            ReadSome(child.m_Output, output, 100);
        const auto ready = std::chrono::steady_clock::now();
        // An early kill falls within 20 ms of the spawn; otherwise the sleep is uniform up to
        // three estimated saves, at least 2 ms. Example: with secondsPerSave at 0.01 the sleep is
        // 0 to 30000 microseconds.
        const double window = early ? 0.02 : std::max(0.002, 3 * secondsPerSave);
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(window * 1e6))(random)));
        kill(child.m_Pid, SIGKILL);
        int status = 0;
        waitpid(child.m_Pid, &status, 0);
        const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - ready).count();
        // The child is already reaped, so once the buffered lines are read, read returns 0 and the
        // loop ends; a 1 s poll timeout only loops again.
        while (ReadSome(child.m_Output, output, 1000))
        {
        }
        close(child.m_Output);
        // The loop leaves on its own only when SaveSettings or GenerateModListFile reports a
        // failure (exit code 3 or 4), so any other end than SIGKILL fails the test.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the save loop ended by itself (a failed save) with status " << status << ":\n"
            << output;

        // The highest generation the child reported as whole, or next - 1 when it reported none;
        // Say writes each line in one write, so no half line reaches std::stoll.
        int64_t last = static_cast<int64_t>(next) - 1;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "ready")
                last = std::stoll(line);
        const int saves = static_cast<int>(last + 1 - static_cast<int64_t>(next));
        savesDone += saves;
        if (saves > 0)
            secondsPerSave = 0.8 * secondsPerSave + 0.2 * (ran / (saves + 0.5));

        auto [before, after] = ExpectedTexts(scratch.Path(), model, next, last);
        // If no save finished, the mod list's old content is what model last found, not the output
        // of any generation.
        before.push_back(last >= static_cast<int64_t>(next) ? ModListFileOf(lister.m_Launcher, last)
                                                            : model[3]);
        after.push_back(ModListFileOf(lister.m_Launcher, last + 1));
        const std::vector<std::string> found = TextsOf(files);
        int newer = 0;
        const int wrongBefore = wrongFiles;
        for (size_t at = 0; at < files.size(); ++at)
        {
            ++filesChecked;
            // A deleted file is wrong even if its read text happens to equal an expected one.
            const bool whole = fs::exists(files[at]) && (found[at] == before[at] || found[at] == after[at]);
            // Counts files that already hold the in-progress generation's text.
            newer += found[at] == after[at] && found[at] != before[at];
            if (!whole)
                ++wrongFiles;
            EXPECT_TRUE(whole) << "kill " << round + 1 << " (seed " << seed << "), " << files[at] << " after "
                               << saves << " saves:\n"
                               << found[at].substr(0, 400);
        }
        int temporaries = 0;
        EXPECT_EQ(ForeignLeftovers(files, temporaries), std::vector<std::string>{}) << "kill " << round + 1;
        killsInsideAFile += temporaries > 0;
        // The loop writes the mod list after the INI files, so some files new while the mod list
        // is still old means the kill came between the files of one save.
        killsBetweenFiles += newer > 0 && newer < 4 && found[3] != after[3];
        survived += wrongFiles == wrongBefore;
        // The files as found become the starting point of the next round, since a round may end
        // with a mix of old and new texts.
        model = found;
        next = static_cast<uint64_t>(last) + 2;
    }

    // A whole save after all those kills succeeds and sweeps every temporary file a killed save left.
    SaveRig rig(base.Path());
    ApplyGeneration(rig.m_Launcher, next, 0);
    EXPECT_TRUE(rig.m_Launcher.SaveSettings());
    EXPECT_TRUE(rig.m_Launcher.GenerateModListFile());
    int temporaries = 0;
    EXPECT_EQ(ForeignLeftovers(files, temporaries), std::vector<std::string>{});
    // Unlike after a kill, where temporaries are expected and only counted, none may remain after
    // a whole save.
    EXPECT_EQ(temporaries, 0);
    std::printf(
        "%d kills survived, %d files checked (%d wrong), %d saves completed between kills; %d kills left a "
        "temporary file, %d fell between the files of one save\n",
        survived, filesChecked, wrongFiles, savesDone, killsInsideAFile, killsBetweenFiles);
}

// Two writer processes save 40 generations each into the same folder while a thread reads every
// file in a loop; every text the reader saw must hash to one that the baseline or a writer's
// journal records for that file.
TEST(ConcurrentSaves, AReaderSeesOnlyWholeFiles)
{
    Folder base("tovrin-concurrent");
    ASSERT_FALSE(base.Path().empty());
    std::vector<std::string> files;
    std::map<std::string, std::set<std::string>> written; // per file: the hashes of every content written
    {
        SaveRig rig(base.Path());
        PlaceWorkshopPaks(rig.m_Launcher);
        ApplyGeneration(rig.m_Launcher, 0, 9);
        ASSERT_TRUE(rig.m_Launcher.SaveSettings());
        ASSERT_TRUE(rig.m_Launcher.GenerateModListFile());
        files = rig.SavedFiles();
        for (const std::string& file : files)
            written[file].insert(std::to_string(std::hash<std::string>{}(ReadFileText(file))));
    }
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::atomic<int> missing{0};
    // Written only by the reader thread and read only after join, so it needs no lock.
    std::map<std::string, std::set<std::string>> seen;
    std::thread reader(
        [&]
        {
            while (reading)
            {
                for (const std::string& file : files)
                {
                    std::ifstream in(file, std::ios::binary);
                    if (!in)
                    {
                        // Any failed open counts against the test: a reader must never find a
                        // saved file absent while others save it.
                        ++missing;
                        continue;
                    }
                    const std::string text{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
                    seen[file].insert(std::to_string(std::hash<std::string>{}(text)));
                    ++reads;
                }
            }
        });
    const std::string journals[] = {base.Path() + "/journal-1", base.Path() + "/journal-2"};
    Child one = Spawn({SAVE_LOOP_PATH, "writer", base.Path(), "1", "40", journals[0]});
    Child two = Spawn({SAVE_LOOP_PATH, "writer", base.Path(), "2", "40", journals[1]});
    // Each writer gets up to 120 s; a hung one is killed and gives -2, which fails the exit check
    // below.
    const int firstExit = WaitFor(one.m_Pid, std::chrono::seconds(120));
    const int secondExit = WaitFor(two.m_Pid, std::chrono::seconds(120));
    // The reader stops only after both writers are done, so it reads through the whole of both
    // runs.
    reading = false;
    reader.join();
    // The writers print nothing on standard output, so their pipes are only closed.
    close(one.m_Output);
    close(two.m_Output);
    EXPECT_EQ(firstExit, 0);
    EXPECT_EQ(secondExit, 0);
    for (const std::string& journal : journals)
    {
        std::istringstream lines(ReadFileText(journal));
        for (std::string file, hash; lines >> file >> hash;)
            written[file].insert(hash);
    }
    EXPECT_EQ(missing, 0);
    EXPECT_GT(reads, 0);
    for (const auto& [file, hashes] : seen)
    {
        // Counts the distinct texts seen for this file that neither the baseline nor any journal
        // lists.
        int strange = 0;
        for (const std::string& hash : hashes)
            strange += written[file].count(hash) == 0;
        EXPECT_EQ(strange, 0) << file << ": contents no save wrote whole, of " << hashes.size() << " seen";
    }
    int temporaries = 0;
    EXPECT_EQ(ForeignLeftovers(files, temporaries), std::vector<std::string>{});
    EXPECT_EQ(temporaries, 0);
}
