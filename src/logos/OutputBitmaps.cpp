#include "logos/OutputBitmaps.h"

#include "link/OutputLink.h"

OutputPictures& OutputBitmaps()
{
    static OutputPictures pictures;
    return pictures;
}

void CreateOutputBitmaps()
{
    OutputPictures& pictures = OutputBitmaps();
    LayerTable& layers = MemoryLayers();
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        OutputPicture& picture = pictures[n];
        const std::lock_guard lock(picture.lock);
        TMemoryLayer* layer = layers[n].get();
        if (layer == nullptr) {
            picture.bitmap = TBitmap32();
            continue;
        }
        if (layer->GetActive() != 0) {
            // The newest picture written (sized as the copies do), which is
            // what the layer shows once a reader that is behind has caught up.
            layer->ReadSlot(std::uint8_t(layer->NewestSlot()), picture.bitmap);
        } else {
            picture.bitmap.SetSize(layer->CopyWidth(), layer->CopyHeight());
            picture.bitmap.Clear(0);
        }
    }
}

void FreeOutputBitmaps()
{
    for (OutputPicture& picture : OutputBitmaps()) {
        const std::lock_guard lock(picture.lock);
        picture.bitmap = TBitmap32();
    }
}
