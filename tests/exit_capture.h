// Code that ends the process, run in a death-test child: its exit status, its standard error and
// what it printed on standard output before it ended.
#pragma once
#include <functional>
#include <string>

#include <gtest/gtest.h>

// Expects run to end the process with status (returning counts as 0) and its standard error to
// match err; returns what it wrote to standard output.
std::string stdout_of_exit(const std::function<void()> &run, int status,
                           const testing::Matcher<const std::string &> &err = testing::ContainsRegex(""));

// For such a child: lets the process map no more than bytes in all, so that a huge allocation
// fails at once. Under AddressSanitizer, which maps terabytes of its own, a single allocation of more
// than bytes ends the child instead, with status 99 and a line on standard error saying so.
void limit_address_space(unsigned long long bytes);
