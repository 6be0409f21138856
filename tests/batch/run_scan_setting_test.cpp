// MOVREL_SCAN: which values force which scan on which processor, and that a
// batch takes the forced scan for every conversion from its start.
#include "run_scan_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "batch_run.h"
#include "conversion_state.h"
#include "inline_translation.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// One row of the table: value and fastest go into ReadRunScanSetting, and given, limit and error
// are what must come back. Rows fill the fields by position, so the order here matters.
struct SettingCase {
    const char* name;
    const char* value;  // null: unset
    RunScan fastest;    // of the processor
    // True only in rows whose value names a scan no faster than fastest. Unset, empty and refused
    // values all expect false, and error tells the refused ones from the others.
    bool given;
    // Rows that force nothing expect Avx2 whatever the processor: Empty has Sse2 as its fastest
    // and still expects Avx2.
    RunScan limit;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingCase. Failures then show the row's name, not the raw bytes of the struct.
void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.name;
}

class RunScanSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(RunScanSettings, ForceAScanThisProcessorHasOrSayWhyNot) {
    const SettingCase& c = GetParam();
    // The fastest scan is passed in, not asked of the machine, so the rows for lesser processors
    // give the same result on any host.
    const RunScanSetting setting = ReadRunScanSetting(c.value, c.fastest);
    EXPECT_EQ(setting.given, c.given);
    EXPECT_EQ(setting.limit, c.limit);
    EXPECT_EQ(setting.error, c.error);
}

constexpr const char* kNoSuchScan = ": no such run scan (table, sse2, ssse3 or avx2)";

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, RunScanSettings,
    ::testing::Values(SettingCase{"Unset", nullptr, RunScan::Avx2, false, RunScan::Avx2, ""},
                      SettingCase{"Empty", "", RunScan::Sse2, false, RunScan::Avx2, ""},
                      SettingCase{"Table", "table", RunScan::Avx2, true, RunScan::Table, ""},
                      SettingCase{"Sse2", "sse2", RunScan::Avx2, true, RunScan::Sse2, ""},
                      SettingCase{"Ssse3", "ssse3", RunScan::Avx2, true, RunScan::Ssse3, ""},
                      SettingCase{"Avx2", "avx2", RunScan::Avx2, true, RunScan::Avx2, ""},
                      SettingCase{"TheFastestOfAnOlderProcessor", "ssse3", RunScan::Ssse3, true,
                                  RunScan::Ssse3, ""},
                      SettingCase{"TableWithoutVectors", "table", RunScan::Table, true, RunScan::Table, ""},
                      // Never a slower scan in the place of one the processor lacks.
                      SettingCase{"Avx2Lacking", "avx2", RunScan::Ssse3, false, RunScan::Avx2,
                                  "MOVREL_SCAN=avx2: this processor has no avx2 (its fastest scan is ssse3)"},
                      SettingCase{"Sse2Lacking", "sse2", RunScan::Table, false, RunScan::Avx2,
                                  "MOVREL_SCAN=sse2: this processor has no sse2 (its fastest scan is table)"},
                      SettingCase{"Unknown", "fast", RunScan::Avx2, false, RunScan::Avx2,
                                  std::string("MOVREL_SCAN=fast") + kNoSuchScan},
                      SettingCase{"LetterCaseCounts", "AVX2", RunScan::Avx2, false, RunScan::Avx2,
                                  std::string("MOVREL_SCAN=AVX2") + kNoSuchScan},
                      SettingCase{"NoBlanksAround", " sse2", RunScan::Avx2, false, RunScan::Avx2,
                                  std::string("MOVREL_SCAN= sse2") + kNoSuchScan}),
    [](const auto& test) { return std::string(test.param.name); });

// Sets MOVREL_SCAN for one test, and puts back what was there.
class ScopedRunScanVariable {
  public:
    explicit ScopedRunScanVariable(const char* value) {
        // Copied at once, as the pointer from getenv may not outlive the setenv or unsetenv in
        // Set.
        if (const char* before = std::getenv(kRunScanVariable)) before_ = before;
        // Keeps a variable set to nothing apart from an unset one, since before_ is empty for
        // both.
        had_ = std::getenv(kRunScanVariable) != nullptr;
        Set(value);
    }
    ~ScopedRunScanVariable() { Set(had_ ? before_.c_str() : nullptr); }

  private:
    static void Set(const char* value) {
        if (value == nullptr) {
            ::unsetenv(kRunScanVariable);
        } else {
            ::setenv(kRunScanVariable, value, 1);
        }
    }
    bool had_ = false;
    std::string before_;
};

// The scan a batch's conversions took, with MOVREL_SCAN at `value`, on
// templates limited to `earlier` before the batch.
RunScan S_ScanOfABatch(const char* value, RunScan earlier) {
    ScratchDirectory dir;
    WriteFile("movreld.txt", std::string(testing::kFrameConfig));
    WriteFile("one.txt", "text - more\n");
    // Set before the batch exists, and restored only after the return value is computed, as locals
    // are destroyed last.
    const ScopedRunScanVariable variable(value);
    ConversionState state;
    const auto templates = std::make_unique<TemplateSet>();
    templates->LimitRunScan(earlier);
    BatchRun batch(state, *templates, ".");
    batch.Start();
    // EXPECT, because a failing ASSERT returns without a value and does not compile in a function
    // that returns RunScan.
    EXPECT_TRUE(IsSuccess(batch.Convert("one.txt").kind));
    // The frame's templates are served by every scan.
    EXPECT_TRUE(templates->StopNibblesFit());
    return TemplatesInUse(*templates).Scan();
}

TEST(RunScanOfABatch, IsTheOneTheVariableForces) {
    for (const RunScan scan : kRunScans) {
        // Relies on RunScan being ordered from slowest to fastest: where ssse3 is the fastest,
        // table, sse2 and ssse3 are tried and avx2 is passed over.
        if (scan > MachineRunScan()) continue;  // refused at the front end
        SCOPED_TRACE(RunScanName(scan));
        EXPECT_EQ(S_ScanOfABatch(RunScanName(scan), kRunScans.back()), scan);
        // Whatever limit the templates had before.
        EXPECT_EQ(S_ScanOfABatch(RunScanName(scan), RunScan::Table), scan);
    }
}

TEST(RunScanOfABatch, WithoutTheVariableIsLeftAsItWas) {
    EXPECT_EQ(S_ScanOfABatch(nullptr, RunScan::Table), RunScan::Table);
    EXPECT_EQ(S_ScanOfABatch("", RunScan::Table), RunScan::Table);
    // With the highest limit the result is what the machine can do, not the limit itself.
    EXPECT_EQ(S_ScanOfABatch(nullptr, kRunScans.back()), MachineRunScan());
}

}  // namespace
}  // namespace movrel
