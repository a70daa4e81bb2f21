// The type libraries of the API's deliverables: ZuREDor (PtxApi: every interface, record
// and class of the API and of the firewall's events) and PTXOEMLib (PTXOEM: the
// configuration interfaces and its own class), each declared by its deliverable's module
// with PTX_TYPE_LIBRARY.
#pragma once

#include <com/type_description.h>

const plat::com::InterfaceDescription& DescribeIHvConfigCategory();
const plat::com::InterfaceDescription& DescribeIHvFW();
const plat::com::InterfaceDescription& DescribeIHvApp2();
const plat::com::InterfaceDescription& DescribeIHvVersion();

const plat::com::TypeLibraryDescription& DescribeZuREDorLibrary();
const plat::com::TypeLibraryDescription& DescribePTXOEMLibrary();
