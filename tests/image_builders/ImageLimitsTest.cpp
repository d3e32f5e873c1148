// What a builder does with devices that do not fit or formulas that do not compile: no write past the
// image or its tables, no count that wraps, the usage figures say over capacity, and a formula error
// refuses the image with a message that names the block.

#include <gtest/gtest.h>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

std::string BuildError(DeviceDef* d, int32_t version) {
    FixStamps(d);
    std::string error;
    std::unique_ptr<ovHwProg> image(CreateHwProg("p", d, version, nullptr, &error));
    EXPECT_FALSE(image) << "an image was built";
    return error;
}

bool OverCapacity(const std::vector<float>& u) {
    for (int i = 0; i < kUsageDev32; ++i)
        if (u[static_cast<size_t>(i)] > 100.0f) return true;
    return u[kUsageDev32] > 5.0f;
}

TEST(ImageLimits, FormulaThatDoesNotCompileRefusesTheImage) {
    struct Case {
        int32_t hwType, version;
        const char* formula;
        const char* mustSay;
        const char* mustNotSay = nullptr;
    };
    const Case cases[] = {
        {20, 28, "a+(b", "Expected ')'"},
        {20, 28, "", "expected identifier"},
        {20, 28, "x.5", "Illegal character"},
        {3, 14, "min(a)", "Expected COMMA"},
        {27, 27, "0x10+1", "Unexpected \"x10+1\" at position 2"},
        // if(c,a,b) needs a fourth operand slot: PIC18 from version 25 on, DEV32 from 24 on, never in a
        // Dravik image.
        {20, 24, "if(a,1,2)",
         "format 24 of this device family has room for two; build for a format version "
         "that has it (PIC18 25 or later) or rewrite the formula without if"},
        {3, 14, "1+if(a,1,2)",
         "if(c,a,b) needs three arguments, and no format of this device family has room for more than two; "
         "rewrite the formula without if, for example if(c,a,b) as (c<>0)*a + (c=0)*b",
         "PIC18"},
        {27, 23, "max(if(a,1,2),0)", "(DEV32 24 or later)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        DeviceHandle d = MakeDevice(c.hwType);
        auto* fx = Add(d.Get(), new FXFncBlkDef("Mixer"));
        fx->SetFormula(c.formula);
        const std::string error = BuildError(d.Get(), c.version);
        EXPECT_NE(error.find("\"Mixer\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.mustSay), std::string::npos) << error;
        if (c.mustNotSay) {
            EXPECT_EQ(error.find(c.mustNotSay), std::string::npos) << error;
        }
    }
    DeviceHandle d = MakeDevice(20);
    Add(d.Get(), new FXFncBlkDef("Mixer"))->SetFormula("if(a,1,2)");
    EXPECT_TRUE(Build(d.Get(), 25));
}

TEST(ImageLimits, PwmPageOfANameIsNoFormulaOfTheUser) {
    // The page after PWM data is compiled from the ninth character of the first source name on: a name
    // whose tail does not compile still builds (the page stays as the compiler left it).
    DeviceHandle d = MakeDevice(20);
    auto* p = Add(d.Get(), new PWMFncBlkDef("P"));
    p->input1 = BlockInputRef("Setpoint)(x", 0, 1);
    auto image = Build(d.Get(), 28);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> run = BlockRun(*image, 0);
    ASSERT_EQ(run.size(), 15u + 4u);
    EXPECT_EQ(run[15], 0);  // no instruction
}

TEST(ImageLimits, InputDefinitionsStopAt42) {
    DeviceHandle d = MakeDevice(20);
    for (int i = 0; i < 45; ++i) Add(d.Get(), new DIFncBlkDef(("I" + std::to_string(i)).c_str(), 3));
    auto image = Build(d.Get(), 28);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> b = Bytes(*image);
    EXPECT_EQ(b[29 + 61], 42);
    EXPECT_EQ(b.size(), U16(b, 15) + 2u * 42u + U16(b, 27));
    EXPECT_TRUE(OverCapacity(Usage(*image)));
    EXPECT_FLOAT_EQ(Usage(*image)[kUsageProgram], 45.0f * 100.0f / 42.0f);
}

TEST(ImageLimits, OneByteCountsDoNotWrap) {
    DeviceHandle d = MakeDevice(3);
    for (int i = 0; i < 300; ++i) Add(d.Get(), new DVFncBlkDef(("D" + std::to_string(i)).c_str()));
    auto image = Build(d.Get(), 14);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> b = Bytes(*image);
    EXPECT_EQ(b[29 + 48], 255);
    EXPECT_EQ(b[90 + 9 * 299 + 2], 255);  // the last data index stays at 255
    EXPECT_TRUE(OverCapacity(Usage(*image)));

    DeviceHandle snp = MakeDevice(20);
    auto* s = Add(snp.Get(), new SNPFncBlkDef("S"));
    MutableNameList* names = CreateMutableNameList();
    for (int i = 0; i < 300; ++i) names->Add("S");
    s->points = RefHolder<NameList>(names);
    s->count = 1;
    auto snpImage = Build(snp.Get(), 28);
    ASSERT_TRUE(snpImage);
    const std::vector<uint8_t> run = BlockRun(*snpImage, 0);
    EXPECT_EQ(run[8], 255);
    EXPECT_EQ(run.size(), 9u + 255u);
    EXPECT_TRUE(OverCapacity(Usage(*snpImage)));

    DeviceHandle fx = MakeDevice(20);
    std::string formula = "a";
    for (int i = 0; i < 300; ++i) formula += "+a";
    Add(fx.Get(), new FXFncBlkDef("F"))->SetFormula(formula.c_str());
    auto fxImage = Build(fx.Get(), 28);
    ASSERT_TRUE(fxImage);
    EXPECT_EQ(BlockRun(*fxImage, 0)[0], 255);
    EXPECT_TRUE(OverCapacity(Usage(*fxImage)));
}

TEST(ImageLimits, DeviceLargerThanTheImageBuffer) {
    for (int32_t hwType : {20, 3}) {
        SCOPED_TRACE(hwType);
        DeviceHandle d = MakeDevice(hwType);
        for (int i = 0; i < 70; ++i) {
            auto* t = Add(d.Get(), new TBLFncBlkDef(("T" + std::to_string(i)).c_str()));
            t->points.resize(128);
        }
        auto image = Build(d.Get(), hwType == 20 ? 28 : 14);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Size(), 65536);
        const std::vector<float> u = Usage(*image);
        EXPECT_GT(u[kUsageProgram], 100.0f);
        // Header fields that point past the buffer are not trusted by anyone: the image is refused.
        EXPECT_TRUE(OverCapacity(u));
    }
}

}  // namespace
