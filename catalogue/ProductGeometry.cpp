#include "catalogue/ProductGeometry.h"

#include <string>

#include "framework/attributes/AttrManager.h"
#include "framework/attributes/ProdManager.h"

namespace {

// Attribute ids of the product attributes and of the delivered image size.
constexpr int32_t kAttrProdName = 1001;
constexpr int32_t kAttrProdDescription = 1002;
constexpr int32_t kAttrProdFullWidth = 1003;
constexpr int32_t kAttrProdFullHeight = 1004;
constexpr int32_t kAttrProdPhysicalPixelSize = 1005;
constexpr int32_t kAttrProdBitDepth = 1006;
constexpr int32_t kAttrProdDataBytesPerPacket = 1007;
constexpr int32_t kAttrProdTotalPacketNumber = 1008;
constexpr int32_t kAttrProdDummyTop = 1009;
constexpr int32_t kAttrProdDummyBottom = 1010;
constexpr int32_t kAttrProdDummyLeft = 1011;
constexpr int32_t kAttrProdDummyRight = 1012;
constexpr int32_t kAttrProdDriveMode = 1013;
constexpr int32_t kAttrProdReXferMode = 1015;
constexpr int32_t kAttrProdGateSize = 1016;
constexpr int32_t kAttrProdGateEdge = 1017;
constexpr int32_t kAttrWidth = 5007;
constexpr int32_t kAttrHeight = 5008;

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
    WriteText(attrs, kAttrProdName, product->key);
    WriteText(attrs, kAttrProdDescription, product->model);
    WriteInt(attrs, kAttrProdFullWidth, product->FullWidth);
    WriteInt(attrs, kAttrProdFullHeight, product->FullHeight);
    WriteInt(attrs, kAttrProdDataBytesPerPacket, product->DataBytesPerPacket);
    WriteInt(attrs, kAttrProdDummyTop, product->DummyTop);
    WriteInt(attrs, kAttrProdDummyBottom, product->DummyBottom);
    WriteInt(attrs, kAttrProdDummyLeft, product->DummyLeft);
    WriteInt(attrs, kAttrProdDummyRight, product->DummyRight);
    WriteInt(attrs, kAttrProdGateSize, product->GateSize);
    WriteInt(attrs, kAttrProdGateEdge, product->GateEdge);
    WriteInt(attrs, kAttrProdPhysicalPixelSize, product->PixelSize);
    WriteInt(attrs, kAttrProdBitDepth, product->BitDepth);
    WriteInt(attrs, kAttrProdTotalPacketNumber, product->TotalPacketNumber);
    WriteInt(attrs, kAttrProdReXferMode, product->ReXferMode);
    WriteInt(attrs, kAttrProdDriveMode, product->DriveMode);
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

    WriteInt(attrs, kAttrWidth, width);
    WriteInt(attrs, kAttrHeight, height);
    return true;
}
