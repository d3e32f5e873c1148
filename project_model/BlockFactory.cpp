// The factory that turns a block record into the block of its record type.

#include <array>
#include <memory>
#include <string>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/FncBlkDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RecordReading.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

namespace {

// The class that stands for one block type, as its two constructors.
struct BlockMakers {
    // The key of the row; lookups go by position, so this field serves to check the order of the
    // table.
    BlockType type;
    FncBlkDef* (*fromRecord)(pStreamR* blockRecord);
    FncBlkDef* (*named)(const char* name);
};

// Lambdas without captures convert to plain function pointers, which lets the whole table be built
// at compile time. T needs a constructor from a record and one from a name.
template <typename T>
constexpr BlockMakers Makers(BlockType type) {
    return {type, [](pStreamR* r) -> FncBlkDef* { return new T(r); },
            [](const char* name) -> FncBlkDef* { return new T(name); }};
}

// A type sits in the row of its number less one, so AI in row 0 is type 1. A new block type needs
// its row at the place of its number.
constexpr BlockMakers kMakers[] = {
    Makers<AIFncBlkDef>(kBlockAI),          Makers<AOFncBlkDef>(kBlockAO),
    Makers<DIFncBlkDef>(kBlockDI),          Makers<DOFncBlkDef>(kBlockDO),
    Makers<AVFncBlkDef>(kBlockAV),          Makers<DVFncBlkDef>(kBlockDV),
    Makers<FXFncBlkDef>(kBlockFX),          Makers<PIDFncBlkDef>(kBlockPID),
    Makers<PWMFncBlkDef>(kBlockPWM),        Makers<LVDFncBlkDef>(kBlockLVD),
    Makers<PULFncBlkDef>(kBlockPUL),        Makers<CTRFncBlkDef>(kBlockCTR),
    Makers<SYSFncBlkDef>(kBlockSYS),        Makers<RAVFncBlkDef>(kBlockRAV),
    Makers<RDVFncBlkDef>(kBlockRDV),        Makers<PIRFncBlkDef>(kBlockPIR),
    Makers<SELFncBlkDef>(kBlockSEL),        Makers<SELDFncBlkDef>(kBlockSELD),
    Makers<TSTFncBlkDef>(kBlockTST),        Makers<ANDFncBlkDef>(kBlockAND),
    Makers<ORFncBlkDef>(kBlockOR),          Makers<DLYFncBlkDef>(kBlockDLY),
    Makers<TBLFncBlkDef>(kBlockTBL),        Makers<DSPFncBlkDef>(kBlockDSP),
    Makers<CLKFncBlkDef>(kBlockCLK),        Makers<SNPFncBlkDef>(kBlockSNP),
    Makers<WVFncBlkDef>(kBlockWV),          Makers<WFVFncBlkDef>(kBlockWFV),
    Makers<TXTFncBlkDef>(kBlockTXT),        Makers<SCANFncBlkDef>(kBlockSCAN),
    Makers<FXDFncBlkDef>(kBlockFXD),        Makers<RTCFncBlkDef>(kBlockRTC),
    Makers<SCHFncBlkDef>(kBlockSCH),        Makers<CIFncBlkDef>(kBlockCI),
    Makers<FIFncBlkDef>(kBlockFI),          Makers<WAVFncBlkDef>(kBlockWAV),
    Makers<WDVFncBlkDef>(kBlockWDV),        Makers<EMFncBlkDef>(kBlockEM),
    Makers<LCDADMINFncBlkDef>(kBlockAdmin), Makers<LCDBRIGHTNESSFncBlkDef>(kBlockLBR),
    Makers<STAFncBlkDef>(kBlockSTA),
};

// MakersOf indexes by position and never compares the type, so a row out of place would build the
// wrong class.
static_assert(HasARowPerTypeInOrder(kMakers), "one row per block type, in type order");

// The makers of a type other than kBlockNull, else null.
const BlockMakers* MakersOf(std::optional<BlockType> type) {
    // kBlockNull has no row, and without this test it would index one before the table.
    return type && *type != kBlockNull ? &kMakers[*type - 1] : nullptr;
}

// The type of a block record is this base plus the block type: 1103 is type 3, the DI row.
constexpr uint32_t kBlockRecordBase = 1100;

// The own record types of the known block types, learnt once from what their writers write.
std::array<uint32_t, kBlockTypeCount + 1> LearnOwnRecordTypes() {
    // One element more than there are types, so that the block type itself is the index; slot 0
    // stays 0.
    std::array<uint32_t, kBlockTypeCount + 1> types{};
    for (int32_t t = kBlockNull + 1; t <= kBlockTypeCount; ++t) {
        // Block constructors and Save must not reach OwnRecordTypeOf from here: its static is
        // still being initialised, and entering that again is undefined.
        std::unique_ptr<FncBlkDef> block(CreateNewFncBlkDef(static_cast<BlockType>(t), "B"));
        std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(256));
        {
            // The inner scope ends the writer before the bytes are opened for reading.
            pStreamWriter w(stream.get(), kBlockRecordBase + static_cast<uint32_t>(t), 0);
            block->Save(&w);
        }
        pStreamReader written;
        written.OpenBytes(stream->Data(), stream->Size());
        types[static_cast<size_t>(t)] = LastNestedRecordType(written);
    }
    return types;
}

}  // namespace

uint32_t OwnRecordTypeOf(int64_t type) {
    static const std::array<uint32_t, kBlockTypeCount + 1> known = LearnOwnRecordTypes();
    if (const std::optional<BlockType> t = KnownBlockType(type); t && *t != kBlockNull) return known[*t];
    // An unknown type is expected to use the number of its block record: type 60 gives 1160.
    return static_cast<uint32_t>(kBlockRecordBase + type);
}

// Derives the block type from the record type, checks it against the last nested record, then lets
// the matching constructor read the fields. The caller owns the result; an empty record gives
// null.
FncBlkDef* CreateFncBlkDef(pStreamR* parent) {
    pStreamR blockRecord(parent);
    if (blockRecord.IsEmpty()) return nullptr;
    // Widened to 64 bits first, so a record type below the base turns negative (1050 gives -50)
    // instead of wrapping round.
    const int64_t type = static_cast<int64_t>(blockRecord.Type()) - kBlockRecordBase;
    // A changed block record type would read the fields of one block type as another's.
    const uint32_t own = LastNestedRecordType(blockRecord);
    // A mismatch is noted but does not stop the load; the block is still built by the type of its
    // record.
    if (own != OwnRecordTypeOf(type))
        blockRecord.NoteDamage("the block record (type " + std::to_string(blockRecord.Type()) +
                               ") holds the fields of a block of another type (a record of type " +
                               std::to_string(own) + " where one of type " +
                               std::to_string(OwnRecordTypeOf(type)) + " should be)");
    if (const BlockMakers* makers = MakersOf(KnownBlockType(type))) return makers->fromRecord(&blockRecord);
    auto* unknown = new NEWUNKOWNFncBlkDef(&blockRecord, static_cast<int32_t>(type));
    // The own record of a block type this program does not know is kept by no field.
    blockRecord.SkipRest();
    return unknown;
}

// Gives null for kBlockNull and for values that are no known type; otherwise the caller owns the
// new block.
FncBlkDef* CreateNewFncBlkDef(BlockType type, const char* name) {
    const BlockMakers* makers = MakersOf(KnownBlockType(type));
    return makers ? makers->named(name) : nullptr;
}
