#pragma once
// Which definition class stands for each block type, for the image builders of every family: a block
// read from a record of another class (or of a type no builder encodes) gets no block data.

class FncBlkDef;

// True when the block's class is the one its type number stands for, so that a builder may cast to it.
bool BlockClassFitsType(FncBlkDef* block);
