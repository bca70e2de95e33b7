#pragma once

// What the box editor tells the sheet that owns it. The sheet implements it
// and stores the boxes it is told about.
class BoxEditorOwner {
public:
    virtual ~BoxEditorOwner() = default;
    // The selection may have changed (also after boxes were added or removed).
    virtual void onBoxSelectionChanged() = 0;
    // A drag has changed the boxes.
    virtual void onBoxesEdited() = 0;
};
