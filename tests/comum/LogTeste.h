#pragma once
// What the service client wrote to its log, ".\log_API.log" of the current folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The texts of the log's entries (the line after each "Data: " line), in order; none when
// there is no log.
std::vector<std::string> EntradasLog();

// Success when the log holds exactly one entry, whose text is put in `entrada`.
::testing::AssertionResult UmaEntradaNoLog(std::string& entrada);
