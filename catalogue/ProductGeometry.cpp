#include "catalogue/ProductGeometry.h"

#include <string>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/AttrManager.h"
#include "framework/attributes/ProdManager.h"

namespace {

// A zoom mode that cuts a fixed window out of the binned image. Zoom 0 keeps
// the binned image; 8, 9 and 10 (3072, 2048 and 1536 square) have no window
// here, so the size cannot be set for them.
struct ZoomWindow {
    int32_t zoomMode;
    int32_t width;
    int32_t height;
};

constexpr ZoomWindow kZoomWindows[] = {
    {1, 1024, 640}, {2, 1024, 320}, {3, 1024, 4}, {4, 1024, 2},
    {5, 1024, 1},   {6, 512, 512},  {7, 256, 256}, {11, 1024, 1024},
};

// The divisor of a binning mode: none, 2x2, 3x3, 4x4. Other modes (1x2
// included) have no size rule; 0 tells so.
int32_t BinningDivisor(int32_t binningMode)
{
    switch (binningMode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return 0;
    }
}

void WriteInt(CAttrManager& attrs, int32_t id, int32_t value)
{
    if (CAttr* attr = attrs.Find(id)) attr->SetInt(value);
}

void WriteText(CAttrManager& attrs, int32_t id, const std::string& value)
{
    if (CAttr* attr = attrs.Find(id)) attr->SetString(value);
}

} // namespace

bool InitProductInfo(const CProdManager& products, CAttrManager& attrs, int32_t prodNo)
{
    const ProductDef* product = products.Find(prodNo);
    if (product == nullptr) return false;

    // The writes keep this order: readers on other threads see the
    // attributes change one by one, in it.
    WriteText(attrs, ids::Attr_Prod_Name, product->key);
    WriteText(attrs, ids::Attr_Prod_Description, product->model);
    WriteInt(attrs, ids::Attr_Prod_FullWidth, product->FullWidth);
    WriteInt(attrs, ids::Attr_Prod_FullHeight, product->FullHeight);
    WriteInt(attrs, ids::Attr_Prod_DataBytesPerPacket, product->DataBytesPerPacket);
    WriteInt(attrs, ids::Attr_Prod_DummyTop, product->DummyTop);
    WriteInt(attrs, ids::Attr_Prod_DummyBottom, product->DummyBottom);
    WriteInt(attrs, ids::Attr_Prod_DummyLeft, product->DummyLeft);
    WriteInt(attrs, ids::Attr_Prod_DummyRight, product->DummyRight);
    WriteInt(attrs, ids::Attr_Prod_GateSize, product->GateSize);
    WriteInt(attrs, ids::Attr_Prod_GateEdge, product->GateEdge);
    WriteInt(attrs, ids::Attr_Prod_PhysicalPixelSize, product->PixelSize);
    WriteInt(attrs, ids::Attr_Prod_BitDepth, product->BitDepth);
    WriteInt(attrs, ids::Attr_Prod_TotalPacketNumber, product->TotalPacketNumber);
    WriteInt(attrs, ids::Attr_Prod_ReXferMode, product->ReXferMode);
    WriteInt(attrs, ids::Attr_Prod_DriveMode, product->DriveMode);
    return true;
}

bool InitActualSizeAttr(const CProdManager& products, CAttrManager& attrs, int32_t prodNo, int32_t binningMode,
                        int32_t zoomMode)
{
    const ProductDef* product = products.Find(prodNo);
    if (product == nullptr) return false;
    if (!product->binningModes.contains(binningMode) || !product->zoomModes.contains(zoomMode)) return false;

    const int32_t divisor = BinningDivisor(binningMode);
    if (divisor == 0) return false;
    const int32_t binnedWidth = product->FullWidth / divisor;
    const int32_t binnedHeight = product->FullHeight / divisor;

    int32_t width = binnedWidth;
    int32_t height = binnedHeight;
    if (zoomMode != 0) {
        const ZoomWindow* window = nullptr;
        for (const ZoomWindow& candidate : kZoomWindows)
            if (candidate.zoomMode == zoomMode) window = &candidate;
        if (window == nullptr) return false;
        if (window->width > binnedWidth || window->height > binnedHeight) return false;
        width = window->width;
        height = window->height;
    }

    WriteInt(attrs, ids::Attr_Width, width);
    WriteInt(attrs, ids::Attr_Height, height);
    return true;
}
