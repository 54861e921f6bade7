// CProdManager: the base of the product catalogue's manager, a map from
// product number to the product's geometry and modes.
//
// A concrete manager fills the map in BuildTable (with AddProduct); the
// detector calls BuildTable once right after construction. Afterwards the map
// is read-only and may be read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

/// One detector model. Field names follow the catalogue's columns.
struct ProductDef {
    int32_t prodNo = 0;
    std::string key;             ///< "Prd_" + the model name
    std::string model;           ///< the model name
    int32_t FullWidth = 0;       ///< full image size in pixels
    int32_t FullHeight = 0;
    int32_t DummyTop = 0;        ///< dummy pixels at each edge
    int32_t DummyBottom = 0;
    int32_t DummyLeft = 0;
    int32_t DummyRight = 0;
    int32_t AfeChSize = 0;       ///< AFE channel size in pixels
    int32_t GateSize = 0;
    int32_t GateEdge = 0;
    int32_t PixelSize = 0;       ///< micrometres
    int32_t BitDepth = 0;
    int32_t DataBytesPerPacket = 0;
    int32_t TotalPacketNumber = 0;
    int32_t ReXferMode = 0;      ///< an Enm_ReXferMode value
    int32_t DriveMode = 0;       ///< an Enm_DriveMode value
    std::set<int32_t> binningModes; ///< Enm_Binning values the model supports
    std::set<int32_t> zoomModes;    ///< Enm_Zoom values the model supports
};

class CProdManager {
public:
    using ProductTable = std::map<int32_t, ProductDef>;

    CProdManager() = default;
    virtual ~CProdManager() = default;
    CProdManager(const CProdManager&) = delete;
    CProdManager& operator=(const CProdManager&) = delete;

    virtual void BuildTable() = 0;

    /// The product of `prodNo`, or null.
    const ProductDef* Find(int32_t prodNo) const;
    /// Every product, in ascending product number order.
    const ProductTable& Products() const { return m_products; }

protected:
    /// Adds the row under its product number, replacing an earlier row.
    void AddProduct(ProductDef row);

private:
    ProductTable m_products;
};
