#include "guard/error_reporter.h"

#include "files/work_files.h"
#include "front/console.h"
#include "tests/support/program_fixture.h"

namespace {

TEST(ErrorMessages, RowsAndGaps) {
  const struct {
    int Number;
    const char* Message;
  } cases[] = {
      {1, "Invalid function number"},
      {2, "File not found"},
      {5, "File access denied"},
      {17, "Cannot rename across drives"},
      {18, "No more files"},
      {101, "Disk write error"},
      {106, "Invalid numeric format"},
      {150, "Disk is write-protected"},
      {151, "Bad drive request struct length"},
      {162, "Hardware failure"},
      {203, "Heap overflow error"},
      {216, "General Protection fault"},
      // numbers without a row
      {0, "Unknown Error"},
      {7, "Unknown Error"},
      {13, "Unknown Error"},
      {99, "Unknown Error"},
      {107, "Unknown Error"},
      {153, "Unknown Error"},
      {155, "Unknown Error"},
      {217, "Unknown Error"},
      {255, "Unknown Error"},
      {-1, "Unknown Error"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorMessage(c.Number), c.Message) << c.Number;
}

class Reporter : public testing::Test {
 protected:
  void SetUp() override { StartCleanProgram(); }
};

TEST_F(Reporter, ANormalEndPrintsNothingAndKeepsTheStatus) {
  EXPECT_EQ(RunUntilEnd([] { EndProgram(0); }), 0);
  EXPECT_EQ(SimScreenText(), "");
}

TEST_F(Reporter, TheReportContinuesTheCurrentLineAndEndsWithTheErrorsNumber) {
  // Leaves the console in the state the reporter has to undo, with the cursor hidden and the
  // keyboard off. High intensity is the one setting it must keep.
  HideCursor();
  KeyboardOff();
  Highlight();
  Print("Writing file... ");
  const int status = RunUntilEnd([] { RaiseRunError(153); });
  EXPECT_EQ(status, 153);
  const std::string line1 = SimRowText(1);
  // rfind from position 0 matches only at the start of the line. The address itself is left open,
  // since it depends on where the error was raised.
  EXPECT_EQ(line1.rfind("Writing file... Runtime Error #153  Address = ", 0), 0u) << line1;
  // The expected beginning is 46 characters long, so the search starts right behind it and finds
  // the colon between segment and offset.
  EXPECT_NE(line1.find(':', 46), std::string::npos);
  EXPECT_EQ(SimRowText(2), "Error Message: Unknown Error");
  EXPECT_EQ(SimCursorShape(), 0x0607) << "the cursor is visible again";
  EXPECT_TRUE(SimKeyboardEnabled()) << "the keyboard works again";
  EXPECT_TRUE(SimAttribute(20, 1) & IntensityBit) << "the report keeps the current attribute";
  EXPECT_EQ(ExitStatus, 153);
  EXPECT_EQ(ErrorLocation.Segment, 0);
  EXPECT_EQ(ErrorLocation.Offset, 0);
}

TEST_F(Reporter, OnePlaceIsReportedTheSameWayEveryTime) {
  // One lambda serves both runs, so the error is raised at the same place and the two addresses
  // must agree.
  auto fail = [] { CheckResult(2); };
  RunUntilEnd(fail);
  const std::string first = SimRowText(1);
  StartCleanProgram();
  RunUntilEnd(fail);
  EXPECT_EQ(SimRowText(1), first);
  EXPECT_EQ(SimRowText(2), "Error Message: File not found");
}

TEST_F(Reporter, ABreakRequestEndsWith255AndNoReport) {
  EXPECT_EQ(RunUntilEnd([] { SimRequestBreak(); }), 255);
  // A break sets status 255 but no error location, and the reporter goes by the location.
  EXPECT_EQ(SimScreenText(), "");
  EXPECT_FALSE(SimQuitKeysFiltered()) << "the exit handlers put the filters back";
  EXPECT_FALSE(SimPauseKeysFiltered());
}

TEST_F(Reporter, TheChainRunsTheGuardsHandlersBeforeTheReporter) {
  // Newest first: the reporter was added before the keyboard guard started,
  // so the filters are put back before a report is printed; the end of the
  // run's files was added before the reporter, so its line follows the report.
  const ExitHandler expected[] = {PauseFilterExit, RebootFilterExit, RuntimeErrorReporter, EndOfRunExit};
  for (const ExitHandler handler : expected) {
    ASSERT_EQ(ExitChain, handler);
    // Emptied before the call, so the next value compared can only be the link this handler has
    // handed on.
    ExitChain = nullptr;
    handler();
  }
  // The end-of-run handler was added first, so nothing is linked behind it.
  EXPECT_EQ(ExitChain, nullptr);
  EXPECT_FALSE(SimQuitKeysFiltered());
  EXPECT_FALSE(SimPauseKeysFiltered());
}

TEST_F(Reporter, EveryEndRunsTheGuardsExitHandlers) {
  // The filters must be on before the run, or finding them off afterwards would prove nothing.
  EXPECT_TRUE(SimQuitKeysFiltered());
  EXPECT_TRUE(SimPauseKeysFiltered());
  RunUntilEnd([] { RaiseRunError(5); });
  EXPECT_FALSE(SimQuitKeysFiltered());
  EXPECT_FALSE(SimPauseKeysFiltered());
}

}  // namespace
