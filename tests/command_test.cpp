// The refrun command as people use it: options before the image, help,
// exit statuses, budgets, standard streams, explanations and the profile.
// Without options the command is what host programs know (driver_test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace refrun::test {
namespace {

class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTempDir();
    writeFile(path("in"), "");
    writeFile(path("in2"), "");
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Writes the listing's image to dir/name.
  void image(const std::string& name, const std::string& listing) {
    const std::vector<uint8_t> bytes = assembleOrFail(listing);
    writeFile(path(name), std::string(bytes.begin(), bytes.end()));
  }

  // Runs refrun in dir with the words (a shell line, quoted by the caller
  // where needed), standard input from `input`, after the shell commands
  // of `before`; returns the exit status.
  int run(const std::string& words, const std::string& input = "", const std::string& before = "") {
    writeFile(path("stdin"), input);
    const std::string cmd = std::string("cd '") + dir + "' && " + before + "'" + REFRUN_BINARY + "' " + words +
                            " <stdin >stdout 2>stderr";
    const int status = std::system(cmd.c_str());
    out = readFile(path("stdout"));
    err = readFile(path("stderr"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir, out, err;
};

// Go calls itself for ever.
const char* kEndless = "Go: SkipName \"Go\"\n OpenLabelledCall @Go\n CloseCall\n EndStep\n";

// Go calls F twice; F ends at once.
const char* kTwoCalls =
    "Go: SkipName \"Go\"\n OpenLabelledCall @F\n CloseCall\n OpenLabelledCall @F\n CloseCall\n EndStep\n"
    "F: SkipName \"F\"\n EndStep\n";

// <Digit '7'> matches no sentence of Digit (the program of the example
// nomatch, shortened).
const char* kNoMatch =
    "Go: SkipName \"Go\"\n OpenLabelledCall @Digit\n BuildChars \"7\"\n CloseCall\n EndStep\n"
    "Digit: SkipName \"Digit\"\n MatchCharsLeft \"0\"\n MatchEmpty\n EndStep\n";

// D doubles its argument until free memory runs out.
const char* kDoubling =
    "Go: SkipName \"Go\"\n OpenLabelledCall @D\n BuildChars \"a\"\n CloseCall\n EndStep\n"
    "D: SkipName \"D\"\n MatchRest\n OpenLabelledCall @D\n MarkTransplant\n Transplant 4\n"
    " CopyExpression 4\n CloseCall\n EndStep\n";

TEST_F(Command, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(run(option), 0);
    EXPECT_EQ(out.rfind("Usage: refrun [OPTION]... IMAGE [INPUT", 0), 0u) << out;
    EXPECT_NE(out.find("--max-seconds=S"), std::string::npos);
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(run("--version"), 0);
  EXPECT_EQ(out, "refrun 0.1.0\n");
  EXPECT_EQ(err, "");
}

TEST_F(Command, WrongCommandLinesExitWith2AndRunNothing) {
  image("prog", kTwoCalls);
  const std::pair<std::string, std::string> cases[] = {
      {"--bogus prog in prot", "refrun: unknown option '--bogus'\n"},
      {"-x prog in prot", "refrun: unknown option '-x'\n"},
      {"--max-steps=abc prog in prot", "refrun: option '--max-steps' needs a whole number of steps, not 'abc'\n"},
      {"--max-instructions=-1 prog in prot",
       "refrun: option '--max-instructions' needs a whole number of instructions, not '-1'\n"},
      {"--max-protocol=1.5 prog in prot", "refrun: option '--max-protocol' needs a whole number of bytes, not '1.5'\n"},
      {"--max-seconds=soon prog in prot", "refrun: option '--max-seconds' needs a number of seconds, not 'soon'\n"},
      {"--profile-format=xml prog in prot", "refrun: option '--profile-format' is text or csv, not 'xml'\n"},
      {"--map= prog in prot", "refrun: option '--map' needs a file name\n"},
      {"--status=yes prog in prot", "refrun: option '--status' takes no value\n"},
      {"--utf8=yes prog in prot", "refrun: option '--utf8' takes no value\n"},
      {"--explain=now prog in prot", "refrun: option '--explain' takes no value\n"},
      {"--profile= prog in prot", "refrun: option '--profile=' needs a file name\n"},
      {"--utf8 --max-steps", "refrun: option '--max-steps' needs a value\n"},
      {"--store=0 prog in prot", "refrun: option '--store' needs a number of links from 32760 to 16777216, not '0'\n"},
      {"--store=32759 prog in prot",
       "refrun: option '--store' needs a number of links from 32760 to 16777216, not '32759'\n"},
      {"--store=16777217 prog in prot",
       "refrun: option '--store' needs a number of links from 32760 to 16777216, not '16777217'\n"},
      {"--store=99999999999999999999 prog in prot",
       "refrun: option '--store' needs a number of links from 32760 to 16777216, not '99999999999999999999'\n"},
      {"--store=1e6 prog in prot", "refrun: option '--store' needs a number of links from 32760 to 16777216, not '1e6'\n"},
      {"--store= prog in prot", "refrun: option '--store' needs a number of links from 32760 to 16777216, not ''\n"},
      {"--store", "refrun: option '--store' needs a value\n"},
      {"--status", "refrun: no program image given\n"},
      {"prog in prot in2 res 1 extra", "refrun: 7 parameters, at most 6\n"},
  };
  for (const auto& [words, first] : cases) {
    SCOPED_TRACE(words);
    std::remove(path("prot").c_str());
    EXPECT_EQ(run(words), 2);
    EXPECT_EQ(err.substr(0, first.size()), first);
    EXPECT_NE(err.find("Try 'refrun --help' for more information.\n"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(readFile(path("prot")), "");  // never created
  }
  // Without any parameter refrun ends at once, silently when standard
  // error is no terminal.
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(err, "");
}

TEST_F(Command, StatusTellsHowTheRunEnded) {
  image("normal", kTwoCalls);
  image("nomatch", kNoMatch);
  image("doubling", kDoubling);
  const std::pair<std::string, int> cases[] = {
      {"normal", 0}, {"nomatch", 1}, {"doubling", 2}, {"missing", 3},
  };
  for (const auto& [name, status] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run("--status " + name + " in prot"), status);
    // Without --status the exit status stays 0.
    EXPECT_EQ(run(name + " in prot"), 0);
  }
  // A budget used up is an abnormal stop.
  image("endless", kEndless);
  EXPECT_EQ(run("--status --max-steps=3 endless"), 1);
}

TEST_F(Command, BudgetsEndTheRunAsASafetyStop) {
  image("endless", kEndless);
  EXPECT_EQ(run("--max-steps=3 endless in prot"), 0);
  EXPECT_EQ(err, "refrun: step 4: step budget of 3 used up\n");
  EXPECT_EQ(readFile(path("prot")), cp866("\nS:3 cc=1\nПЗ: K /Go/ .\nКОП:\n\nS:4\nI: K /Go/ .\n"));

  // Four instructions a step: the ninth instruction is the first of step 3.
  EXPECT_EQ(run("--max-instructions 8 endless in prot"), 0);
  EXPECT_EQ(err, "refrun: step 3: instruction budget of 8 used up\n");

  EXPECT_EQ(run("--max-protocol=50 endless in prot in2 res 1"), 0);
  EXPECT_EQ(err, "refrun: step 3: protocol budget of 50 bytes used up\n");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("--max-seconds=0.2 endless in prot"), 0);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(err.substr(0, 13), "refrun: step ");
  EXPECT_NE(err.find(": time budget used up\n"), std::string::npos) << err;
  EXPECT_LT(took, 10.0);
  EXPECT_NE(readFile(path("prot")).find(" cc=1\n"), std::string::npos);
}

// Reads the input file's one line, which arrives in pieces of the line
// buffer's size, into one expression and prints its length.
const char* kLongLine =
    "Go:     SkipName \"Go\"\n"
    "        OpenLabelledCall @Collect       ; <Collect () <ReadLine>>\n"
    "        OpenParen\n"
    "        CloseParen\n"
    "        OpenLabelledCall @ReadLine\n"
    "        CloseCall\n"
    "        CloseCall\n"
    "        EndStep\n"
    "; Collect { (e1) = <Len <CountTerms e1>>;  (e1) e2 = <Collect (e1 e2) <ReadLine>>; }\n"
    "Collect: SkipName \"Collect\"\n"
    "        SkipBracketsLeft                ; ( ): 3, 4; e1: 5, 6\n"
    "        PushAlternative @more\n"
    "        MatchEmpty\n"
    "        OpenLabelledCall @Len\n"
    "        OpenLabelledCall @CountTerms\n"
    "        MarkTransplant\n"
    "        Transplant 6\n"
    "        CloseCall\n"
    "        CloseCall\n"
    "        EndStep\n"
    "more:   MatchRest                       ; e2: 7, 8\n"
    "        OpenLabelledCall @Collect\n"
    "        OpenParen\n"
    "        MarkTransplant\n"
    "        Transplant 6\n"
    "        MarkTransplant\n"
    "        Transplant 8\n"
    "        CloseParen\n"
    "        OpenLabelledCall @ReadLine\n"
    "        CloseCall\n"
    "        CloseCall\n"
    "        EndStep\n"
    "; Len { s1 e2 = <PrintLine <NumberToDigits s1>>; }\n"
    "Len:    SkipName \"Len\"\n"
    "        MatchSymbolVarLeft              ; s1: 3\n"
    "        MatchRest                       ; e2: 4, 5\n"
    "        OpenLabelledCall @PrintLine\n"
    "        OpenLabelledCall @NumberToDigits\n"
    "        CopySymbol 3\n"
    "        CloseCall\n"
    "        CloseCall\n"
    "        EndStep\n"
    "ReadLine: CallBuiltin ReadLine\n"
    "CountTerms: CallBuiltin CountTerms\n"
    "NumberToDigits: CallBuiltin NumberToDigits\n"
    "PrintLine: CallBuiltin PrintLine\n";

TEST_F(Command, StoreHoldsAsManyLinksAsAsked) {
  // A text of 990000 characters fits in a store of a million links, not in
  // the ordinary one.
  image("long", kLongLine);
  writeFile(path("text"), std::string(990000, 'x'));
  EXPECT_EQ(run("--status --store=1000000 long text prot"), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(readFile(path("prot")), "990000\n");
  EXPECT_EQ(run("--status long text prot"), 2);
  EXPECT_NE(readFile(path("prot")).find(" cc=2\n"), std::string::npos);
  // The same with tracing: the report counts the steps. ReadLine gives
  // 32760 - program length - 2 characters a call; each piece takes a step
  // of ReadLine and one of Collect, and so does the end of the file; Go,
  // CountTerms, Len, NumberToDigits and PrintLine take one each.
  const size_t piece = 32760 - assembleOrFail(kLongLine).size() - 2;
  const size_t steps = 2 * ((990000 + piece - 1) / piece + 1) + 5;
  EXPECT_EQ(run("--store=1000000 long text prot in2 res " + std::to_string(steps + 1)), 0);
  EXPECT_EQ(readFile(path("prot")), cp866("990000\n\nS:" + std::to_string(steps) + " cc=0\nПЗ:\nКОП:\n"));
  // The profile counts every step, whatever the store.
  EXPECT_EQ(run("--profile=- --profile-format=csv --store=1000000 long text prot"), 0);
  EXPECT_NE(out.find("\ntotal," + std::to_string(steps) + ",100.0,"), std::string::npos) << out;

  // Free memory runs out in a larger store as in the ordinary one: D
  // doubles its argument, 2^(n-2) characters in step n, until step n needs
  // more than the store has left (2^(n-1) + 6 > 40000 links: step 17).
  image("doubling", kDoubling);
  EXPECT_EQ(run("--explain --store=40000 doubling in prot"), 0);
  EXPECT_EQ(err, "refrun: step 17: free memory ran out in D (all 40000 links in use)\n");
  std::string a998;
  for (int i = 0; i < 998; ++i) a998 += " 'a'";
  EXPECT_EQ(readFile(path("prot")),
            cp866("\nS:16 cc=2\nПЗ: K /D/" + a998 + "\nКОП:\n\nS:17\nI: /D/" + a998 + " 'a'\n"));
}

#ifndef REFRUN_SANITIZED
TEST_F(Command, AMachineThatCannotBeMappedRunsNothing) {
  // The machine takes address space for the largest store, about 270 MB,
  // before any file is opened.
  image("normal", kTwoCalls);
  EXPECT_EQ(run("--status normal in prot", "", "ulimit -v 150000; "), 3);
  EXPECT_EQ(err, "refrun: cannot allocate the link store\n");
  EXPECT_FALSE(fileExists(path("prot")));
  EXPECT_EQ(run("--status normal in prot", "", "ulimit -v 400000; "), 0);
  EXPECT_EQ(err, "");
}
#endif

TEST_F(Command, DashNamesStandardStreamsAndUtf8WritesTheProtocolForATerminal) {
  // ReadLine's line comes from standard input, the protocol goes to
  // standard output.
  image("echo",
        "Go: SkipName \"Go\"\n OpenLabelledCall @P\n OpenLabelledCall @R\n CloseCall\n CloseCall\n EndStep\n"
        "R: CallBuiltin ReadLine\nP: CallBuiltin PrintText\n");
  EXPECT_EQ(run("echo - -", "\x8F\x87 line\n"), 0);
  EXPECT_EQ(out, "\x8F\x87 line\n");
  EXPECT_EQ(err, "");
  // The same in UTF-8, report and all.
  image("nomatch", kNoMatch);
  EXPECT_EQ(run("--utf8 nomatch - -"), 0);
  EXPECT_EQ(out, "\nS:1 cc=1\nПЗ: K /Digit/ '7' .\nКОП:\n\nS:2\nI: K /Digit/ '7' .\n");
  EXPECT_EQ(run("--utf8 echo - -", "\x8F\x87 line\n"), 0);
  EXPECT_EQ(out, "ПЗ line\n");
}

TEST_F(Command, ExplainSaysWhyTheRunEndedInTheProgramsTerms) {
  image("nomatch", kNoMatch);
  EXPECT_EQ(run("--explain nomatch in prot"), 0);
  EXPECT_EQ(err, "refrun: step 2: no sentence of Digit matches <Digit '7'>\n");
  image("doubling", kDoubling);
  EXPECT_EQ(run("--explain doubling in prot"), 0);
  EXPECT_EQ(err.substr(0, 13), "refrun: step ");
  EXPECT_NE(err.find(": free memory ran out in D (all 32760 links in use)\n"), std::string::npos) << err;
  // A normal end says nothing.
  image("normal", kTwoCalls);
  EXPECT_EQ(run("--explain normal in prot"), 0);
  EXPECT_EQ(err, "");

  // With a source map the function's place in the source is named. Go
  // takes the image's first 12 bytes, Digit the other 12.
  const std::string map =
      "refrun-map\t1\t24\nfunction\tGo\t0\t12\tdigits.ref\t1\t1\n"
      "function\tDigit\t12\t24\tdigits.ref\t4\t1\nsentence\tDigit\t19\tdigits.ref\t4\t9\n";
  writeFile(path("nomatch.map"), map);
  EXPECT_EQ(run("--explain nomatch in prot"), 0);
  EXPECT_EQ(err,
            "refrun: step 2: no sentence of Digit (digits.ref:4) matches <Digit '7'>\n"
            "  called from Go\n");
  // A map that does not fit the image is ignored, with a warning.
  writeFile(path("other.map"), "refrun-map\t1\t99\n");
  EXPECT_EQ(run("--explain --map=other.map nomatch in prot"), 0);
  EXPECT_EQ(err,
            "refrun: source map other.map ignored: it describes an image of another size\n"
            "refrun: step 2: no sentence of Digit matches <Digit '7'>\n");
}

TEST_F(Command, ProfileCountsTheStepsOfEachFunction) {
  // Go: 6 instructions in its one step; F: 2 in each of its two.
  image("two", kTwoCalls);
  EXPECT_EQ(run("--profile=- --profile-format=csv two in prot"), 0);
  EXPECT_EQ(out,
            "function,steps,share,instructions,builtin_calls\n"
            "F,2,66.7,4,0\n"
            "Go,1,33.3,6,0\n"
            "total,3,100.0,10,0\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(run("--profile two in prot"), 0);
  EXPECT_EQ(err,
            "function        steps   share   instructions built-in calls\n"
            "F                   2   66.7%              4              0\n"
            "Go                  1   33.3%              6              0\n"
            "total               3  100.0%             10              0\n");
  // The run itself is the same as without the profile.
  EXPECT_EQ(readFile(path("prot")), "");
}

// R reads a line from the input file and prints it.
const char* kEcho =
    "Go: SkipName \"Go\"\n OpenLabelledCall @P\n OpenLabelledCall @R\n CloseCall\n CloseCall\n EndStep\n"
    "R: SkipName \"R\"\n CallBuiltin ReadLine\nP: SkipName \"P\"\n CallBuiltin PrintText\n";

TEST_F(Command, NoOutputDestroysAnInputOrAnotherOutput) {
  image("prog", kTwoCalls);
  const std::string programBytes = readFile(path("prog"));
  struct Case {
    std::string words;
    std::string message;
  };
  const Case cases[] = {
      {"--profile=prog prog in prot", "the profile file prog is the program file prog"},
      {"--profile=in prog in prot", "the profile file in is the input file in"},
      {"--profile=prot prog in prot", "the profile file prot is the protocol file prot"},
      {"--profile=res prog in prot in2 res", "the profile file res is the result file res"},
      {"--profile=prog.map prog in prot", "the profile file prog.map is the source map prog.map"},
      {"--explain --map=prog.map prog in prog.map", "the protocol file prog.map is the source map prog.map"},
      // Standard input and output are the files behind them.
      {"prog - stdin", "the protocol file stdin is the input file - (standard input)"},
      {"prog in prot - stdin", "the result file stdin is the input file 2 - (standard input)"},
      {"--profile=/dev/stdout prog in -",
       "the profile file /dev/stdout is the protocol file - (standard output)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    writeFile(path("in"), "input");
    writeFile(path("prot"), "old protocol");
    writeFile(path("res"), "old result");
    writeFile(path("prog.map"), "old map");
    EXPECT_EQ(run("--status " + c.words, "standard input"), 3);
    EXPECT_EQ(err, "refrun: " + c.message + "; nothing was run\n");
    EXPECT_EQ(readFile(path("prog")), programBytes);
    EXPECT_EQ(readFile(path("in")), "input");
    EXPECT_EQ(readFile(path("prot")), "old protocol");
    EXPECT_EQ(readFile(path("res")), "old result");
    EXPECT_EQ(readFile(path("prog.map")), "old map");
    EXPECT_EQ(readFile(path("stdin")), "standard input");
  }
  // One standard stream named twice is one stream.
  image("echo", kEcho);
  EXPECT_EQ(run("--profile=- --profile-format=csv echo - - - -", "a line\n"), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out.rfind("a line\nfunction,steps,", 0), 0u) << out;
}

TEST_F(Command, AFailedWriteOfAnyOutputIsAFailureInTheStatus) {
  image("nomatch", kNoMatch);
  image("two", kTwoCalls);
  // Builds 'h' 'i': 104 bytes of the result area go to the result file.
  writeFile(path("result"), std::string("\x30\x01\x47\x79\x02\x68\x69\x5A", 8));
  const std::pair<std::string, std::string> cases[] = {
      {"nomatch in /dev/full", "refrun: cannot write protocol file: /dev/full: No space left on device\n"},
      {"result in prot in2 /dev/full",
       "refrun: cannot write result file: /dev/full: No space left on device\n"},
      {"--profile=/dev/full two in prot",
       "refrun: cannot write profile file: /dev/full: No space left on device\n"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(words);
    EXPECT_EQ(run("--status " + words), 4);
    EXPECT_EQ(err, message);
    EXPECT_EQ(run(words), 0);  // without --status the status stays 0
  }
  // A profile file that cannot be opened stops the run before it starts.
  std::remove(path("prot").c_str());
  EXPECT_EQ(run("--status --profile=nodir/p two in prot"), 3);
  EXPECT_EQ(err, "refrun: cannot open profile file: nodir/p: No such file or directory\n");
  EXPECT_FALSE(fileExists(path("prot")));

  // Help and version that cannot be written.
  const std::pair<std::string, std::string> answers[] = {
      {"--help >/dev/full", "No space left on device"},
      {"--version >&-", "Bad file descriptor"},
  };
  for (const auto& [words, reason] : answers) {
    SCOPED_TRACE(words);
    const std::string cmd = std::string("cd '") + dir + "' && '" + REFRUN_BINARY + "' " + words + " 2>stderr";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readFile(path("stderr")), "refrun: cannot write standard output: " + reason + "\n");
  }
}

TEST_F(Command, TheTimeBudgetCoversWaitingForInput) {
  image("echo", kEcho);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The shell holds the FIFO open for writing and never writes: the read
  // would wait for ever.
  for (const std::string& words : {std::string("echo fifo prot 3<>fifo"), std::string("echo - prot 3<>fifo <fifo")}) {
    SCOPED_TRACE(words);
    const auto start = std::chrono::steady_clock::now();
    const std::string cmd = std::string("cd '") + dir + "' && '" + REFRUN_BINARY + "' --status --max-seconds=0.3 " +
                            words + " 2>stderr";
    const int status = std::system(cmd.c_str());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(readFile(path("stderr")), "refrun: step 2: time budget used up\n");
    EXPECT_EQ(readFile(path("prot")).find("\nS:1 cc=1\n"), 0u) << readFile(path("prot"));
  }
  // Input that is there is read as without a budget, line by line.
  EXPECT_EQ(run("--max-seconds=5 echo - -", "first\nsecond\n"), 0);
  EXPECT_EQ(out, "first\n");
  EXPECT_EQ(err, "");
}

// Prints "first", then Loop calls itself for ever, printing nothing.
const char* kFirstThenLoop =
    "Go: SkipName \"Go\"\n OpenLabelledCall @P\n BuildChars \"first\"\n CloseCall\n"
    " OpenLabelledCall @Loop\n CloseCall\n EndStep\n"
    "P: SkipName \"P\"\n CallBuiltin PrintLine\n"
    "Loop: SkipName \"Loop\"\n OpenLabelledCall @Loop\n CloseCall\n EndStep\n";

// Starts refrun in dir with the arguments, standard error to dir/stderr,
// with the default action for every signal (a shell would ignore SIGINT in
// a background job); sends the signal after the delay and returns the
// wait status.
int runAndSignal(const std::string& dir, std::vector<std::string> args, int signal, double delay) {
  args.insert(args.begin(), REFRUN_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addchdir_np(&files, dir.c_str());
  posix_spawn_file_actions_addopen(&files, 2, (dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return -1;
  std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(Command, ASignalEndsTheRunWithItsOutputWhole) {
  image("loop", kFirstThenLoop);
  image("echo", kEcho);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // The FIFO is held open for writing, and nothing is written: the read
  // waits until the signal comes.
  const int writer = open(path("fifo").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  struct Case {
    std::vector<std::string> args;
    int signal;
    std::string name;
    std::string call;    // the call shown in the report
    bool inStep;         // stopped in a step (a read) rather than between steps
  };
  const Case cases[] = {
      {{"loop", "in", "prot"}, SIGINT, "SIGINT", "K /Loop/ .", false},
      {{"--status", "loop", "in", "prot"}, SIGTERM, "SIGTERM", "K /Loop/ .", false},
      {{"--status", "echo", "fifo", "prot"}, SIGHUP, "SIGHUP", "K /R/ .", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = runAndSignal(dir, c.args, c.signal, 0.4);
    if (c.args[0] == "--status") {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << status;
    } else {
      // Without --status the process ends of the signal, as it always has,
      // but only after its output is whole.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    const std::string said = readFile(path("stderr"));
    const std::string prot = readFile(path("prot"));
    // "refrun: step N: interrupted (SIGxxx)\n", N the step that did not run.
    const std::string head = "refrun: step ";
    const std::string tail = ": interrupted (" + c.name + ")\n";
    ASSERT_EQ(said.rfind(head, 0), 0u) << said;
    ASSERT_GT(said.size(), head.size() + tail.size()) << said;
    ASSERT_EQ(said.substr(said.size() - tail.size()), tail) << said;
    const std::string digits = said.substr(head.size(), said.size() - head.size() - tail.size());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << said;
    const long step = std::stol(digits);
    // The report: the last completed step, the view field, the bury store,
    // then the step that did not run, as after any safety stop.
    const std::string report = "\nS:" + std::to_string(step - 1) + " cc=1\n" + cp866("ПЗ: ") +
                               (c.inStep ? "K /P/ " + c.call + " ." : c.call) + cp866("\nКОП:\n\nS:") +
                               std::to_string(step) + "\nI: " + c.call + "\n";
    EXPECT_EQ(prot, (c.inStep ? "" : "first\n") + report);
  }
  close(writer);
}

}  // namespace
}  // namespace refrun::test
