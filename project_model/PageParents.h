#pragma once
// The interfaces through which page items reach their page, and pages reach the project.

#include "project_model/PointAddress.h"

class FncBlkDef;

// Implemented by the page that holds the items.
class PageItemDefParent {
public:
    virtual ~PageItemDefParent() = default;
    // Raises the page's revision and tells the project.
    virtual void Modified() = 0;
    // The block at the address, null when there is none.
    virtual FncBlkDef* FindBlock(PointAddress address) = 0;
};

// Implemented by the project manager for its pages.
class PageDefParent {
public:
    virtual ~PageDefParent() = default;
    virtual void Modified() = 0;
    virtual FncBlkDef* FindBlock(PointAddress address) = 0;
};
