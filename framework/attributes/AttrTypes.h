// The codes that describe an attribute. Each is an int32 enumeration so that
// any value a catalogue row carries can be stored and reported unchanged.
#pragma once

#include <cstdint>

/// Kind of an attribute.
enum EAttrType : int32_t {
    AttrType_Runtime = 0, ///< run-time state of the driver
    AttrType_Config = 1,  ///< configuration item, kept in "config.ini"
    AttrType_Device = 2,  ///< value of the panel
};

/// Data type of an attribute's value.
enum EAttrDataType : int32_t {
    AttrData_Int = 0,
    AttrData_Float = 1,
    AttrData_Double = 2,
    AttrData_String = 3,
    AttrData_Enum = 4, ///< an enumeration value, held as an int
};

/// Who may write an attribute. Only AttrAccess_Write lets a client write it;
/// 0 and 1 behave the same.
enum EAttrAccess : int32_t {
    AttrAccess_None = 0,
    AttrAccess_Read = 1,
    AttrAccess_Write = 2,
};

/// Display scale code; stored and reported, nothing else uses it.
enum EAttrScale : int32_t {
    AttrScale_0 = 0,
    AttrScale_1 = 1,
};

/// Display precision code; handed to clients in the attribute information.
enum EAttrPrecision : int32_t {
    AttrPrecision_0 = 0,
    AttrPrecision_1 = 1,
    AttrPrecision_2 = 2,
};

/// Editor kinds: the input a client offers, and the check a client write gets.
enum : int32_t {
    AttrEditor_None = 0,
    AttrEditor_Edit = 1,   ///< range check of a number or of a text's length
    AttrEditor_List = 2,   ///< a value of the attribute's enumeration
    AttrEditor_Path = 3,   ///< a file or folder path
    AttrEditor_IpAddr = 4, ///< a dotted IPv4 address
    AttrEditor_Serial = 6, ///< a serial-number text
};
