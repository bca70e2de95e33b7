#pragma once

// What a sheet asks of the window that holds it: whether another sheet runs
// on a camera, and keeping the product lists of all sheets in step. The main
// window implements it; sheet tests use a small stand-in.

#include <QString>

struct ProductConfig;
class RecognizerWidget;

class SheetHost {
public:
    // True when a sheet other than caller runs on camera list entry index.
    virtual bool isCameraInUse(RecognizerWidget* caller, int index) = 0;
    // caller has added product: every other sheet appends its name.
    virtual void broadcastProductAdded(RecognizerWidget* caller, const ProductConfig& product) = 0;
    // False when another sheet shows the product name; otherwise every other
    // sheet removes it from its list and the result is true.
    virtual bool releaseProduct(RecognizerWidget* caller, const QString& name) = 0;
    // caller changed the boxes of its product: every other sheet reloads them.
    virtual void reloadOtherSheets(RecognizerWidget* caller) = 0;

protected:
    ~SheetHost() = default;
};
