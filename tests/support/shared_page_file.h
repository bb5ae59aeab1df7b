#pragma once

#include <string>

// A SQLite file whose b-tree is a DAG: every interior page of userinfo points all its children at the
// same page of the level below, so the one row of the one leaf is met 70^(levels - 1) times by a scan,
// and every meeting reads the same overflow chain, a password of 100,000 bytes. It opens as a valid file;
// only a whole integrity check would see that pages are shared.
void WriteSharedPageUserFile(const std::string &path, const std::string &name, int levels);
