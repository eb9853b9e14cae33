#include "driver/tree_walk.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "rewrite/backup.h"
#include "text/text.h"

namespace pixdim {
namespace {

using Identity = std::pair<std::uint64_t, std::uint64_t>;

Identity IdentityOf(const host::Directory& directory) {
  return {directory.info().device, directory.info().inode};
}

std::string Shown(const host::Directory& directory) {
  return directory.path().empty() ? "." : directory.path();
}

// Why runs could not tell the lists of one directory apart, or would give
// two of them one backup; "" when they could.
std::string Conflict(const std::vector<std::string>& lists) {
  std::map<std::string, std::string> by_name;    // folded name, name
  std::map<std::string, std::string> by_backup;  // folded backup name, list
  std::string why;
  for (const std::string& name : lists) {
    auto [named, fresh] = by_name.emplace(LowerAscii(name), name);
    if (!fresh) {
      why = "two lists that differ only in case, ";
      why += named->second;
      why += " and ";
      why += name;
      return why;
    }
    const std::string backup = BackupName(UpperAscii(name));
    auto [shared, alone] = by_backup.emplace(LowerAscii(backup), name);
    if (!alone) {
      why = shared->second;
      why += " and ";
      why += name;
      why += " would have one backup, ";
      why += backup;
      return why;
    }
  }
  return why;
}

class Walk {
 public:
  Walk(const TreeSettings& tree, host::Resolver& resolver, TreeVisitor& visitor)
      : tree_(tree), resolver_(resolver), visitor_(visitor) {
    for (const std::string& name : tree.list_names) list_names_.insert(LowerAscii(name));
  }

  void From(const std::string& name) {
    std::shared_ptr<host::Directory> start;
    host::Status s = resolver_.OpenDirectory(name, &start);
    if (!s.ok()) {
      visitor_.Failed(
          TreeVisitor::Failure::kDirectory,
          (s.path().empty() ? name : s.path()) + ": cannot open the directory: " + s.reason());
      return;
    }
    if (visited_.contains(IdentityOf(*start))) {
      visitor_.NotWalked(Shown(*start) + ": not walked again: walked already");
      return;
    }
    device_ = start->info().device;
    Descend(start);
  }

 private:
  // A directory held, and the entries in it still to be entered.
  struct Level {
    std::shared_ptr<host::Directory> directory;
    std::vector<host::DirectoryEntry> below;
    std::size_t next = 0;
  };

  void Descend(const std::shared_ptr<host::Directory>& start) {
    std::vector<Level> levels;
    Enter(start, &levels);
    while (!levels.empty() && !visitor_.Stopped()) {
      Level& level = levels.back();
      if (level.next == level.below.size()) {
        levels.pop_back();
        continue;
      }
      const host::DirectoryEntry entry = level.below[level.next++];
      std::shared_ptr<host::Directory> below;
      if (Open(level.directory, entry, &below)) Enter(below, &levels);
    }
  }

  // Opens an entry that may be a directory to walk; false when it is not
  // one, or is not to be walked.
  bool Open(const std::shared_ptr<host::Directory>& directory, const host::DirectoryEntry& entry,
            std::shared_ptr<host::Directory>* out) {
    const std::string path = directory->PathOf(entry.name);
    if (entry.type == host::FileType::kDirectory) {
      host::Status s = directory->OpenSubdirectory(entry.name, out);
      if (!s.ok()) {
        // Gone since the listing, or replaced by something else: not there.
        if (s.kind() == host::ErrorKind::kNotFound) return false;
        visitor_.Failed(TreeVisitor::Failure::kDirectory,
                        path + ": cannot open the directory: " + s.reason());
        return false;
      }
    } else {
      if (!EnterLink(directory, entry, out)) return false;
    }
    if (!tree_.cross_file_systems && (*out)->info().device != device_) {
      visitor_.NotWalked(path +
                         ": not walked: another file system (--cross-file-systems walks it)");
      return false;
    }
    if (visited_.contains(IdentityOf(**out))) {
      visitor_.NotWalked(path + ": not walked again: walked already");
      return false;
    }
    return true;
  }

  // A link is entered only as the resolver follows links; one that leads
  // to no directory is no part of the walk.
  bool EnterLink(const std::shared_ptr<host::Directory>& directory,
                 const host::DirectoryEntry& entry, std::shared_ptr<host::Directory>* out) {
    host::Location at;
    at.directory = directory;
    at.name = entry.name;
    at.exists = directory->Info(entry.name, &at.info).ok();
    if (!at.exists || at.info.type != host::FileType::kLink) return false;
    host::Status s = resolver_.EnterLink(at, out);
    if (s.ok()) return true;
    if (s.kind() == host::ErrorKind::kRefused) {
      visitor_.NotWalked(at.path() + ": not walked: " + s.reason());
    }
    return false;
  }

  // Marks a directory walked, reports its lists, and lines up the entries
  // below it.
  void Enter(const std::shared_ptr<host::Directory>& directory, std::vector<Level>* levels) {
    visited_.insert(IdentityOf(*directory));
    Level level;
    level.directory = directory;
    std::vector<host::DirectoryEntry> entries;
    host::Status s = directory->Entries(&entries);
    if (!s.ok()) {
      visitor_.Failed(TreeVisitor::Failure::kDirectory,
                      Shown(*directory) + ": cannot read the directory: " + s.reason() +
                          "; the lists in it and below it were not looked for");
      return;
    }
    std::vector<std::string> lists;
    for (host::DirectoryEntry& entry : entries) {
      // The files a run makes beside a list are never its own lists or areas.
      if (host::IsTemporaryName(entry.name)) continue;
      const bool list =
          entry.type != host::FileType::kDirectory && list_names_.contains(LowerAscii(entry.name));
      if (list) {
        lists.push_back(entry.name);
      } else if (entry.type == host::FileType::kDirectory || entry.type == host::FileType::kLink) {
        level.below.push_back(std::move(entry));
      }
    }
    if (!lists.empty()) Lists(directory, std::move(lists));
    if (!level.below.empty()) levels->push_back(std::move(level));
  }

  // Reports the lists of a directory, or refuses them where a run could
  // not tell them apart or would give two of them one backup.
  void Lists(const std::shared_ptr<host::Directory>& directory, std::vector<std::string> lists) {
    const std::string why = Conflict(lists);
    if (!why.empty()) {
      visitor_.Failed(TreeVisitor::Failure::kArea,
                      Shown(*directory) + ": " + why + "; neither was touched");
      return;
    }
    visitor_.Area(directory, std::move(lists));
  }

  const TreeSettings& tree_;
  host::Resolver& resolver_;
  TreeVisitor& visitor_;
  std::set<std::string> list_names_;  // folded
  std::set<Identity> visited_;
  std::uint64_t device_ = 0;  // of the directory the walk started from
};

}  // namespace

void WalkTree(const TreeSettings& tree, host::Resolver& resolver, TreeVisitor& visitor) {
  Walk walk(tree, resolver, visitor);
  for (const std::string& directory : tree.directories) {
    if (visitor.Stopped()) return;
    walk.From(directory);
  }
}

}  // namespace pixdim
