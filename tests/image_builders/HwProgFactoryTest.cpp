// The factory's choice of family and version, and the holder that reads the header of a finished image.

#include <gtest/gtest.h>

#include "program_image/ImageFamily.h"
#include "tests/image_builders/ImageTestSupport.h"

using namespace imagetest;

namespace {

// Checks the way from a hardware type and a requested version to an image, and from an image's
// bytes back to its header. ChooseImage settles family and version by table; CreateHwProg returns
// an image of that version, or null with a reason. HwProgBuf is then tried on hand-made bytes,
// whole and damaged. The last test joins the two by comparing a holder over a built image's bytes
// with the builder itself.
struct ChoiceCase {
    int32_t hwType;
    int32_t requested;
    ImageFamily family;
    int32_t built;  // 0: none
};

TEST(ImageFactory, ChoosesFamilyAndVersionByHardwareType) {
    const ImageFamily D = ImageFamily::kDravik, P = ImageFamily::kPic18, X = ImageFamily::kDev32,
                      N = ImageFamily::kNone;
    // Types 21 and 31 stand right beside PIC18 numbers and still choose Dravik, so the choice goes
    // by single numbers and not by a range.
    const ChoiceCase cases[] = {
        // Dravik: every type that is neither PIC18 nor DEV32; 3..14, 15 built as 14.
        {21, 0, D, 14},
        {3, 3, D, 3},
        {3, 2, N, 0},
        {3, 14, D, 14},
        {3, 15, D, 14},
        {3, 16, N, 0},
        {0, 0, D, 14},
        {31, 9, D, 9},
        {-1, 0, D, 14},
        // PIC18: 19, 20, 22..25, 30; 17..28.
        {19, 16, N, 0},
        {19, 17, P, 17},
        {20, 28, P, 28},
        {22, 29, N, 0},
        {30, 0, P, 28},
        {23, 0, P, 28},
        {24, 20, P, 20},
        {25, 15, N, 0},
        // DEV32: 26..29; 23..27.
        {27, 22, N, 0},
        {26, 23, X, 23},
        {29, 27, X, 27},
        {28, 0, X, 27},
        {26, 28, N, 0},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.hwType << " version " << c.requested);
        const ImageChoice choice = ChooseImage(c.hwType, c.requested);
        EXPECT_EQ(choice.family, c.family);
        // A refused row has no version to compare; its 0 in the last column only fills the place.
        if (c.family != N) {
            EXPECT_EQ(choice.version, c.built);
        }
    }
}

TEST(ImageFactory, BuildsOrRefusesWithAReason) {
    DeviceHandle dravik = MakeDevice(21);
    FixStamps(dravik.Get());
    std::string error;
    // The caller owns the returned pointer, hence the unique_ptr; the refusals below return null
    // and leave nothing to delete.
    std::unique_ptr<ovHwProg> image(CreateHwProg("p", dravik.Get(), 15, nullptr, &error));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->FormatVersion(), 14);
    EXPECT_EQ(image->MaxFormatVersion(), 14);
    // Version 15 was requested, but the header must carry the 14 that was built.
    EXPECT_EQ(image->Data()[23], 14);
    EXPECT_EQ(image->Data()[24], 0);

    DeviceHandle pic = MakeDevice(19);
    EXPECT_EQ(CreateHwProg("p", pic.Get(), 16, nullptr, &error), nullptr);
    EXPECT_NE(error.find("16"), std::string::npos) << error;
    DeviceHandle dev32 = MakeDevice(27);
    EXPECT_EQ(CreateHwProg("p", dev32.Get(), 22, nullptr, &error), nullptr);
    // The same string serves all calls, so looking for 22 also shows that this refusal wrote a
    // message of its own after the one about 16.
    EXPECT_NE(error.find("22"), std::string::npos) << error;
    std::unique_ptr<ovHwProg> built(CreateHwProg("p", dev32.Get(), 0, nullptr, &error));
    ASSERT_TRUE(built) << error;
    EXPECT_EQ(built->FormatVersion(), 27);
    EXPECT_EQ(built->MaxFormatVersion(), 27);
    EXPECT_EQ(CreateHwProg("p", nullptr, 0, nullptr, &error), nullptr);
}

TEST(ImageHolder, ReadsTheHeaderOnlyWhenItIsThere) {
    std::vector<uint8_t> image(64, 0);
    // Byte 2 is the offset of the info block, whose first eight bytes are the id. Bytes 22, 23 and
    // 24 are the type, the newest version and the image's own version.
    image[2] = 29;
    image[22] = 20;
    image[23] = 28;
    image[24] = 25;
    // Eight different bytes, 0x10 to 0x17, make the byte order visible: the lowest address is the
    // least significant, so the id reads 0x1716151413121110.
    for (int i = 0; i < 8; ++i) image[29 + static_cast<size_t>(i)] = static_cast<uint8_t>(0x10 + i);

    std::unique_ptr<HwProgBuf> whole(CreateHwProgBuf(image.data(), 64));
    EXPECT_EQ(whole->Size(), 64);
    EXPECT_EQ(whole->DeviceType(), 20);
    EXPECT_EQ(whole->MaxFormatVersion(), 28);
    EXPECT_EQ(whole->FormatVersion(), 25);
    EXPECT_EQ(whole->ProgramId(), 0x1716151413121110ll);
    EXPECT_EQ(std::vector<uint8_t>(whole->Data(), whole->Data() + 64), image);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t length;
        int32_t size, type, id;
    };
    std::vector<uint8_t> lowOffset = image;
    // Offset 24 would put the info block inside the header's own bytes. The holder then reports
    // type 0 as well, although byte 22 still holds 20.
    lowOffset[2] = 24;
    std::vector<uint8_t> idOutside = image;  // the id would need bytes 60..67 of 64
    // Here only the id is lost: the header is sound, so the type is still read as 20.
    idOutside[2] = 60;
    const Case cases[] = {
        {"empty", image, 0, 0, 0, 0},
        {"too long", image, 1000001, 0, 0, 0},
        {"28 bytes", image, 28, 28, 0, 0},
        {"info offset below 25", lowOffset, 64, 64, 0, 0},
        {"id past the end", idOutside, 64, 64, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.bytes;
        // The vector grows to the claimed length, so the pointer really has 1000001 bytes behind
        // it and the empty holder comes from the length limit alone.
        if (c.length > static_cast<int32_t>(bytes.size())) bytes.resize(static_cast<size_t>(c.length));
        std::unique_ptr<HwProgBuf> h(CreateHwProgBuf(bytes.data(), c.length));
        EXPECT_EQ(h->Size(), c.size);
        EXPECT_EQ(h->DeviceType(), c.type);
        EXPECT_EQ(h->ProgramId(), c.id);
        if (c.size == 0) {
            EXPECT_EQ(h->FormatVersion(), 0);
        }
    }
    std::unique_ptr<HwProgBuf> none(CreateHwProgBuf(nullptr, 10));
    EXPECT_EQ(none->Size(), 0);
}

TEST(ImageHolder, CopyOfABuiltImageReportsWhatTheBuilderDoes) {
    for (int32_t hwType : {20, 3}) {
        DeviceHandle d = MakeDevice(hwType);
        // PIC18 version 24 is not the family's newest, 28, so a holder that mixed up bytes 23 and
        // 24 would be noticed.
        auto image = Build(d.Get(), hwType == 20 ? 24 : 9);
        ASSERT_TRUE(image);
        std::unique_ptr<HwProgBuf> copy(CreateHwProgBuf(image->Data(), image->Size()));
        EXPECT_EQ(copy->Size(), image->Size());
        EXPECT_EQ(copy->DeviceType(), image->DeviceType());
        EXPECT_EQ(copy->MaxFormatVersion(), image->MaxFormatVersion());
        EXPECT_EQ(copy->ProgramId(), image->ProgramId());
        EXPECT_EQ(copy->ProgramId(), static_cast<int64_t>(kStampWord));
        // A Dravik image keeps its version in byte 23 only: the holder reads 0 from byte 24.
        EXPECT_EQ(copy->FormatVersion(), hwType == 20 ? image->FormatVersion() : 0);
    }
}

}  // namespace
