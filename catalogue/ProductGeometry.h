// The product geometry: copying a product's record into the product
// attributes, and the size of the delivered image from the product, the
// binning mode and the zoom mode. Free functions over the product and
// attribute managers; the detector object calls them with its own managers.
//
// Threads: any thread, once the managers are built. They take no lock of
// their own; each attribute guards its value, so a reader may see some
// product attributes updated and others not yet.
#pragma once

#include <cstdint>

class CAttrManager;
class CProdManager;

/// Copies the record of product `prodNo` into the product attributes
/// (`Attr_Prod_...`, ids 1001-1017 except `Attr_Prod_AfeChSize`, which keeps
/// its value). False, with nothing written, when the product is not in the
/// catalogue.
bool InitProductInfo(const CProdManager& products, CAttrManager& attrs, int32_t prodNo);

/// Sets `Attr_Width` and then `Attr_Height` to the image size of product
/// `prodNo` in the given binning and zoom modes. False, with nothing written,
/// when the product is not in the catalogue, either mode is not in the
/// product's sets, the mode has no size rule, or the zoom window does not fit
/// into the binned image.
bool InitActualSizeAttr(const CProdManager& products, CAttrManager& attrs, int32_t prodNo, int32_t binningMode,
                        int32_t zoomMode);
