// Whether this user may open a port, found without opening it: from the
// node's permission bits for given ids, and as the kernel answers for the
// process itself.

#include "NodeAccess.h"
#include "SerialTreeSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Owner = 2;
constexpr gid_t Dialout = 20;
constexpr uid_t User = 1000;
constexpr gid_t UserGroup = 1000;

struct TModeCase {
    const char* Name;
    mode_t Mode;
    TProcessIds Ids;
    bool Granted;
};

void PrintTo(const TModeCase& c, std::ostream* os) { *os << c.Name; }

class ModeBits : public ::testing::TestWithParam<TModeCase> {};

TEST_P(ModeBits, GrantAsTheKernelDecides)
{
    struct stat node = {};
    node.st_mode = S_IFCHR | GetParam().Mode;
    node.st_uid = Owner;
    node.st_gid = Dialout;
    EXPECT_EQ(ModeGrantsReadWrite(node, GetParam().Ids), GetParam().Granted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeBits,
    ::testing::Values(TModeCase{"RootWhateverTheMode", 0000, {0, {0}}, true},
                      TModeCase{"OtherUserOutsideTheGroup", 0660, {User, {UserGroup}}, false},
                      TModeCase{"MemberByItsPrimaryGroup", 0660, {User, {Dialout}}, true},
                      TModeCase{"MemberBySupplementaryGroup", 0660, {User, {UserGroup, 24, Dialout}}, true},
                      TModeCase{"MemberWithReadOnly", 0640, {User, {Dialout}}, false},
                      TModeCase{"OthersMayReadAndWrite", 0666, {User, {UserGroup}}, true},
                      TModeCase{"OthersMayOnlyRead", 0664, {User, {UserGroup}}, false},
                      // the owner class decides for the owner, even against the group's bits
                      TModeCase{"OwnerShutOutByOwnerBits", 0060, {Owner, {Dialout}}, false},
                      TModeCase{"OwnerByOwnerBits", 0600, {Owner, {UserGroup}}, true}),
    [](const ::testing::TestParamInfo<TModeCase>& info) { return std::string(info.param.Name); });

// The kernel's answer for the process, asked without opening: as root every
// node may be opened, so the question is put by a child that has dropped to
// nobody (or by the test itself when it runs as a user).
TEST(NodeAccess, AsksTheKernelForTheEffectiveIds)
{
    TSerialTree tree;
    ::chmod(tree.Path("").c_str(), 0755);
    tree.File("dev/ttyUSB0", "", 0666);
    tree.File("dev/ttyS0", "", 0440);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t Nobody = 65534;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(Nobody, Nobody, Nobody) != 0 ||
                               setresuid(Nobody, Nobody, Nobody) != 0))
            _exit(10);
        const bool right = NodeAccess(tree.Path("dev/ttyUSB0")) == TNodeAccess::ReadWrite &&
                           NodeAccess(tree.Path("dev/ttyS0")) == TNodeAccess::Denied &&
                           NodeAccess(tree.Path("dev/ttyACM0")) == TNodeAccess::Missing;
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop to nobody";
}

}  // namespace
