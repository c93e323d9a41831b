#!/usr/bin/python3
"""Runs a command in the sandbox that a systemd service unit describes, without systemd.

    unit_sandbox.py [--no-pre] [--show] UNIT_FILE [COMMAND ARG...]

The package test needs the scheduled run exactly as the unit confines it, on machines where
systemd is not process 1 (containers, CI), so that "systemctl start" is not there. This reads
the unit file and its drop-ins (/etc/systemd/system/NAME.d/*.conf), and builds what systemd
would build for ExecStart: a mount namespace with the unit's file-system settings, the user,
groups, capabilities and no-new-privileges, the environment (EnvironmentFile=, Environment=,
UnsetEnvironment=, the variables systemd sets), the state directory, the credentials, the
umask and resource limits, and seccomp filters for the system-call settings, made from
systemd's own lists ("systemd-analyze syscall-filter"). COMMAND, when given, replaces
ExecStart's command line (to run isql-fb inside the same sandbox, say). ExecStartPre= lines
with "+" run first as root outside the sandbox, as systemd runs them, unless --no-pre.

Every directive of the unit must be known here, as reproduced or as having no bearing on what
a process inside can see or do (Description=, TimeoutStartSec=, ...): a directive added to the
unit later stops the run with an error instead of being passed over, so that the test never
proves a sandbox other than the unit's. --show prints what is reproduced and how.

Where this differs from systemd: the namespace is made with the same kernel calls but in
another order (systemd prepares the mounts in a staging tree); ProtectProc=invisible mounts
a new proc instance only where the kernel allows it here (said on standard error otherwise);
there are no cgroups, so nothing of IP accounting or memory limits; the credentials are in a
tmpfs, not a ramfs; the seccomp filters are built with libseccomp from systemd's lists and
rules (for MemoryDenyWriteExecute=, RestrictAddressFamilies=, RestrictNamespaces=,
RestrictRealtime=, RestrictSUIDSGID=, LockPersonality=) as systemd 252 builds them.
"""

import ctypes
import errno
import glob
import grp
import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

try:
    import seccomp
except ImportError:  # pragma: no cover - said once, at the start
    sys.exit("unit_sandbox.py: the Python module seccomp is missing (Debian package python3-seccomp)")

libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                       ctypes.c_char_p]

MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC = 1, 2, 4, 8
MS_REMOUNT, MS_BIND, MS_MOVE, MS_REC = 32, 4096, 8192, 16384
MS_PRIVATE = 1 << 18
CLONE_NEWNS, CLONE_NEWUTS = 0x00020000, 0x04000000
PR_SET_NO_NEW_PRIVS, PR_CAPBSET_DROP = 38, 24
NAMESPACE_FLAGS = [0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000,
                   0x40000000, 0x00000080]  # mnt cgroup uts ipc user pid net time

# Directives that shape nothing a process inside sees or does: they are read by systemd's
# job engine, the journal or the timer, not by the process.
NO_BEARING = {
    "Description", "Documentation", "After", "Before", "Wants", "Requires", "OnFailure",
    "Type", "SyslogIdentifier", "TimeoutStartSec", "RemoveIPC",
}
REPRODUCED = {
    "ExecStart", "ExecStartPre", "User", "Group", "SupplementaryGroups", "Environment", "EnvironmentFile",
    "UnsetEnvironment", "LoadCredential", "StateDirectory", "StateDirectoryMode", "LimitCORE",
    "UMask", "PrivateMounts", "ProtectSystem", "ReadWritePaths", "ReadOnlyPaths", "InaccessiblePaths",
    "BindPaths", "BindReadOnlyPaths", "ProtectHome", "PrivateTmp", "PrivateDevices",
    "ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs",
    "ProtectControlGroups", "ProtectClock", "ProtectHostname", "ProtectProc", "NoNewPrivileges",
    "CapabilityBoundingSet", "AmbientCapabilities", "RestrictSUIDSGID", "RestrictNamespaces",
    "RestrictRealtime", "RestrictAddressFamilies", "LockPersonality", "MemoryDenyWriteExecute",
    "SystemCallArchitectures", "SystemCallFilter", "SystemCallErrorNumber",
}
# Directives whose values add up; an empty assignment clears what came before.
LISTS = {"ExecStartPre", "SupplementaryGroups", "Environment", "EnvironmentFile", "UnsetEnvironment", "LoadCredential",
         "StateDirectory", "ReadWritePaths", "ReadOnlyPaths", "InaccessiblePaths", "BindPaths",
         "BindReadOnlyPaths", "RestrictAddressFamilies", "SystemCallFilter",
         "CapabilityBoundingSet", "AmbientCapabilities", "OnFailure", "After", "Wants",
         "Documentation"}


def die(message):
    sys.exit("unit_sandbox.py: " + message)


def read_unit(path):
    """The [Unit] and [Service] settings of the unit and its drop-ins, in systemd's order."""
    name = os.path.basename(path)
    files = [path] + sorted(glob.glob(f"/etc/systemd/system/{name}.d/*.conf"))
    settings = {}
    for file in files:
        section = None
        with open(file, encoding="utf-8") as f:
            lines = f.read().replace("\\\n", " ").splitlines()
        for line in lines:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            key, value = key.strip(), value.strip()
            if section not in ("Unit", "Service", "Install"):
                die(f"{file}: section [{section}] is not known here")
            if section == "Install":
                continue
            if key not in NO_BEARING and key not in REPRODUCED:
                die(f"{file}: {key}= is not reproduced here; teach unit_sandbox.py what it does")
            if key in LISTS:
                settings[key] = [] if value == "" else settings.get(key, []) + [value]
            else:
                settings[key] = value
    return name, settings


def boolean(settings, key):
    return settings.get(key, "no").lower() in ("yes", "true", "on", "1")


def words(settings, key):
    return [w for value in settings.get(key, []) for w in shlex.split(value)]


def syscall_groups():
    out = subprocess.run(["systemd-analyze", "syscall-filter"], check=True, capture_output=True,
                         text=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = line.strip()
            groups[current] = []
        elif line.strip() and not line.strip().startswith("#") and current:
            groups[current].append(line.strip())
    return groups


def expand(names, groups):
    result = set()
    for name in names:
        if name.startswith("@"):
            result |= expand(groups.get(name, []), groups)
        else:
            result.add(name)
    return result


def add(filter_, action, name, *args):
    try:
        filter_.add_rule(action, name, *args)
    except (RuntimeError, ValueError, OSError):
        pass  # not a system call of this architecture


def seccomp_filters(settings):
    """The filters systemd 252 installs for the unit's settings, each loaded on its own."""
    groups = syscall_groups()
    filters = []
    number = settings.get("SystemCallErrorNumber", "EPERM")
    error = getattr(errno, number, None) if not number.isdigit() else int(number)
    entries = words(settings, "SystemCallFilter")
    # The allow-list: the first line without "~" sets it; "~" lines take from it.
    allowed, denied = set(), set()
    for value in settings.get("SystemCallFilter", []):
        names = value.lstrip("~").split()
        (denied if value.startswith("~") else allowed).update(expand(names, groups))
    if entries:
        if allowed:
            # What systemd always permits in allow-list mode, so that the process can start.
            allowed |= expand(["@default"], groups) | {"execve", "exit", "exit_group",
                                                          "getrlimit", "rt_sigreturn",
                                                          "sigreturn"}
            f = seccomp.SyscallFilter(seccomp.ERRNO(error))
            for name in sorted(allowed - denied):
                add(f, seccomp.ALLOW, name)
        else:
            f = seccomp.SyscallFilter(seccomp.ALLOW)
            for name in sorted(denied):
                add(f, seccomp.ERRNO(error), name)
        allow_list = f
    else:
        allow_list = None

    extra_denied = set()
    if boolean(settings, "ProtectClock"):
        extra_denied |= expand(["@clock"], groups)
    if boolean(settings, "ProtectKernelModules"):
        extra_denied |= expand(["@module"], groups)
    if boolean(settings, "ProtectKernelLogs"):
        extra_denied.add("syslog")
    if boolean(settings, "PrivateDevices"):
        extra_denied |= expand(["@raw-io"], groups)
    if boolean(settings, "ProtectHostname"):
        extra_denied |= {"sethostname", "setdomainname"}
    if extra_denied:
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        for name in sorted(extra_denied):
            add(f, seccomp.ERRNO(errno.EPERM), name)
        filters.append(f)

    if boolean(settings, "MemoryDenyWriteExecute"):
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        wx = 0x2 | 0x4
        add(f, seccomp.ERRNO(errno.EPERM), "mmap", seccomp.Arg(2, seccomp.MASKED_EQ, wx, wx))
        for name in ("mprotect", "pkey_mprotect"):
            add(f, seccomp.ERRNO(errno.EPERM), name, seccomp.Arg(2, seccomp.MASKED_EQ, 0x4, 0x4))
        add(f, seccomp.ERRNO(errno.EPERM), "shmat",
            seccomp.Arg(2, seccomp.MASKED_EQ, 0o100000, 0o100000))
        filters.append(f)

    families = words(settings, "RestrictAddressFamilies")
    if families:
        allowed_families = {getattr(__import__("socket"), family) for family in families}
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        for family in range(0, 46):
            if family not in allowed_families:
                add(f, seccomp.ERRNO(errno.EAFNOSUPPORT), "socket",
                    seccomp.Arg(0, seccomp.EQ, family))
        add(f, seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.GE, 46))
        filters.append(f)

    if boolean(settings, "RestrictNamespaces"):
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        add(f, seccomp.ERRNO(errno.EPERM), "setns")
        # glibc falls back from clone3 to clone on ENOSYS, whose flags a filter can read.
        add(f, seccomp.ERRNO(errno.ENOSYS), "clone3")
        for flag in NAMESPACE_FLAGS:
            add(f, seccomp.ERRNO(errno.EPERM), "unshare", seccomp.Arg(0, seccomp.MASKED_EQ, flag, flag))
            # The low byte of clone's flags is the exit signal; CLONE_NEWTIME is for unshare only.
            if flag > 0xFF:
                add(f, seccomp.ERRNO(errno.EPERM), "clone",
                    seccomp.Arg(0, seccomp.MASKED_EQ, flag, flag))
        filters.append(f)

    if boolean(settings, "RestrictRealtime"):
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        for policy in (1, 2, 6):  # SCHED_FIFO, SCHED_RR, SCHED_DEADLINE
            add(f, seccomp.ERRNO(errno.EPERM), "sched_setscheduler",
                seccomp.Arg(1, seccomp.EQ, policy))
        filters.append(f)

    if boolean(settings, "RestrictSUIDSGID"):
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        for bit in (0o4000, 0o2000):
            add(f, seccomp.ERRNO(errno.EPERM), "chmod", seccomp.Arg(1, seccomp.MASKED_EQ, bit, bit))
            add(f, seccomp.ERRNO(errno.EPERM), "fchmod", seccomp.Arg(1, seccomp.MASKED_EQ, bit, bit))
            add(f, seccomp.ERRNO(errno.EPERM), "fchmodat", seccomp.Arg(2, seccomp.MASKED_EQ, bit, bit))
            add(f, seccomp.ERRNO(errno.EPERM), "creat", seccomp.Arg(1, seccomp.MASKED_EQ, bit, bit))
            add(f, seccomp.ERRNO(errno.EPERM), "open", seccomp.Arg(1, seccomp.MASKED_EQ, 0o100, 0o100),
                seccomp.Arg(2, seccomp.MASKED_EQ, bit, bit))
            add(f, seccomp.ERRNO(errno.EPERM), "openat", seccomp.Arg(2, seccomp.MASKED_EQ, 0o100, 0o100),
                seccomp.Arg(3, seccomp.MASKED_EQ, bit, bit))
        filters.append(f)

    if boolean(settings, "LockPersonality"):
        f = seccomp.SyscallFilter(seccomp.ALLOW)
        # As systemd: any personality but the default one (PER_LINUX) is refused.
        add(f, seccomp.ERRNO(errno.EPERM), "personality", seccomp.Arg(0, seccomp.NE, 0))
        filters.append(f)
    # Loaded last: the allow-list may itself forbid seccomp(), which loading the others needs.
    if allow_list is not None:
        filters.append(allow_list)
    return filters


def mount(source, target, fstype, flags, data=None):
    enc = lambda s: s.encode() if s is not None else None
    if libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)) != 0:
        e = ctypes.get_errno()
        raise OSError(e, f"mount {source} -> {target}: {os.strerror(e)}")


def mount_points():
    points = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = fields[4].encode().decode("unicode_escape")
            options = fields[5].split(",")
            points.append((point, options))
    return points


def kept_flags(options):
    flags = 0
    for option, flag in (("nosuid", MS_NOSUID), ("nodev", MS_NODEV), ("noexec", MS_NOEXEC)):
        if option in options:
            flags |= flag
    return flags


def remount(path, read_only):
    """Makes the mount at path read-only or writable, keeping its other per-mount flags."""
    for point, options in reversed(mount_points()):
        if point == path:
            mount(None, path, None,
                  MS_REMOUNT | MS_BIND | kept_flags(options) | (MS_RDONLY if read_only else 0))
            return


def bind(source, target, read_only=False):
    mount(source, target, None, MS_BIND | MS_REC)
    remount(target, read_only)


def under(path, roots):
    return any(path == r or path.startswith(r.rstrip("/") + "/") for r in roots)


def inaccessible(path, stage):
    if not os.path.lexists(path):
        return
    if os.path.isdir(path) and not os.path.islink(path):
        mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, "mode=000")
    else:
        blocker = os.path.join(stage, "inaccessible-file")
        if not os.path.exists(blocker):
            open(blocker, "w").close()
            os.chmod(blocker, 0)
        bind(blocker, path, read_only=True)


def optional_paths(values):
    """(path, ignore-if-missing) for each word of a path list, "-" prefix meaning optional."""
    for word in values:
        yield (word[1:], True) if word.startswith("-") else (word, False)


def build_namespace(unit_name, settings, user, stage, credentials):
    """In the child: the unit's file-system view."""
    flags = CLONE_NEWNS | (CLONE_NEWUTS if boolean(settings, "ProtectHostname") else 0)
    if libc.unshare(flags) != 0:
        die("unshare: " + os.strerror(ctypes.get_errno()))
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    # A writable place of this namespace's own for what is prepared before the rest is covered.
    mount("tmpfs", stage, "tmpfs", MS_NOSUID | MS_NODEV, "mode=700")

    # What BindPaths= names, held at a staging place before /tmp and the rest are covered.
    binds = []
    for i, value in enumerate(words(settings, "BindPaths") + words(settings, "BindReadOnlyPaths")):
        read_only = i >= len(words(settings, "BindPaths"))
        optional = value.startswith("-")
        parts = value.lstrip("-").split(":")
        source, target = parts[0], parts[1] if len(parts) > 1 else parts[0]
        if not os.path.exists(source):
            if optional:
                continue
            die(f"BindPaths={source}: no such file or folder (systemd refuses to start the unit)")
        held = os.path.join(stage, f"bind{i}")
        os.mkdir(held) if os.path.isdir(source) else open(held, "w").close()
        mount(source, held, None, MS_BIND | MS_REC)
        binds.append((held, target, read_only, os.path.isdir(source)))

    # Device nodes for PrivateDevices=, taken from the machine before /dev is replaced.
    if boolean(settings, "PrivateDevices"):
        dev = os.path.join(stage, "dev")
        os.mkdir(dev)
        mount("tmpfs", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755")
        for node in ("null", "zero", "full", "random", "urandom", "tty", "ptmx"):
            open(os.path.join(dev, node), "w").close()
            mount(f"/dev/{node}", os.path.join(dev, node), None, MS_BIND)
        for folder in ("pts", "shm"):
            os.mkdir(os.path.join(dev, folder))
        mount("/dev/pts", os.path.join(dev, "pts"), None, MS_BIND | MS_REC)
        mount("tmpfs", os.path.join(dev, "shm"), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
        for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                             ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
            os.symlink(target, os.path.join(dev, name))
        mount(dev, "/dev", None, MS_MOVE)

    # ProtectSystem=: strict makes everything read-only but the API file systems.
    protect = settings.get("ProtectSystem", "no").lower()
    api = ["/proc", "/sys", "/dev", stage]
    if protect in ("strict", "full", "yes", "true"):
        roots = {"strict": ["/"], "full": ["/usr", "/boot", "/efi", "/etc"]}.get(
            protect, ["/usr", "/boot", "/efi"])
        for point, options in mount_points():
            if under(point, roots) and not under(point, api):
                try:
                    mount(None, point, None, MS_REMOUNT | MS_BIND | MS_RDONLY | kept_flags(options))
                except OSError:
                    pass  # a mount below another that is gone from view
        for root in roots:
            if root != "/" and os.path.isdir(root) and not any(p == root for p, _ in mount_points()):
                bind(root, root, read_only=True)

    home = settings.get("ProtectHome", "no").lower()
    if home in ("yes", "true", "read-only", "tmpfs"):
        for path in ("/home", "/root", "/run/user"):
            if not os.path.isdir(path):
                continue
            if home == "read-only":
                bind(path, path, read_only=True)
            elif home == "tmpfs":
                mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV | MS_RDONLY, "mode=755")
            else:
                inaccessible(path, stage)

    if boolean(settings, "PrivateTmp"):
        for path in ("/tmp", "/var/tmp"):
            mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")

    for held, target, read_only, is_dir in binds:
        if not os.path.lexists(target):
            os.makedirs(target) if is_dir else open(target, "w").close()
        bind(held, target, read_only)

    if boolean(settings, "ProtectKernelTunables"):
        for path in ("/proc/sys", "/proc/sysrq-trigger", "/proc/latency_stats", "/proc/acpi",
                     "/proc/timer_stats", "/proc/asound", "/proc/bus", "/proc/fs", "/proc/irq",
                     "/sys"):
            if os.path.exists(path):
                try:
                    bind(path, path, read_only=True)
                except OSError as e:
                    print(f"unit_sandbox.py: ProtectKernelTunables: {e}", file=sys.stderr)
    if boolean(settings, "ProtectKernelModules"):
        for path in ("/lib/modules", "/usr/lib/modules"):
            inaccessible(os.path.realpath(path), stage)
    if boolean(settings, "ProtectKernelLogs"):
        for path in ("/proc/kmsg", "/dev/kmsg"):
            inaccessible(path, stage)
    if boolean(settings, "ProtectControlGroups") and os.path.isdir("/sys/fs/cgroup"):
        try:
            bind("/sys/fs/cgroup", "/sys/fs/cgroup", read_only=True)
        except OSError as e:
            print(f"unit_sandbox.py: ProtectControlGroups: {e}", file=sys.stderr)
    if settings.get("ProtectProc", "default") not in ("default",):
        try:
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  "hidepid=" + settings["ProtectProc"])
        except OSError as e:
            print(f"unit_sandbox.py: ProtectProc= not reproduced here: {e}", file=sys.stderr)

    for path in words(settings, "ReadOnlyPaths"):
        if os.path.exists(path.lstrip("-")):
            bind(path.lstrip("-"), path.lstrip("-"), read_only=True)
    writable = list(optional_paths(words(settings, "ReadWritePaths")))
    writable += [(f"/var/lib/{d}", False) for d in words(settings, "StateDirectory")]
    for path, optional in writable:
        if not os.path.exists(path):
            if optional:
                continue
            die(f"ReadWritePaths={path}: no such file or folder (systemd refuses to start)")
        bind(path, path, read_only=False)
    for path, optional in optional_paths(words(settings, "InaccessiblePaths")):
        inaccessible(path, stage)

    # The credentials, as systemd hands them over: a read-only folder of the unit's own.
    if credentials:
        folder = f"/run/credentials/{unit_name}"
        mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700")
        for name, data in credentials.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chown(path, user.pw_uid, user.pw_gid)
            os.chmod(path, 0o400)
        os.chown(folder, user.pw_uid, user.pw_gid)
        os.chmod(folder, 0o500)
        remount(folder, read_only=True)


def drop_privileges(settings, user, group):
    if boolean(settings, "NoNewPrivileges") or settings.get("SystemCallFilter"):
        if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
            die("no_new_privs: " + os.strerror(ctypes.get_errno()))
    if "CapabilityBoundingSet" in settings and not words(settings, "CapabilityBoundingSet"):
        for cap in range(0, 64):
            libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0)
    if words(settings, "AmbientCapabilities") or words(settings, "CapabilityBoundingSet"):
        die("capabilities other than none are not reproduced here")
    # As systemd's User=: the user's groups from /etc/group, as initgroups() gives them, and
    # SupplementaryGroups= beside them (a missing group stops the unit, as systemd's 216/GROUP).
    os.initgroups(user.pw_name, group.gr_gid)
    extra = []
    for name in words(settings, "SupplementaryGroups"):
        try:
            extra.append(grp.getgrnam(name).gr_gid)
        except KeyError:
            die(f"SupplementaryGroups={name}: no such group (systemd refuses to start the unit)")
    if extra:
        os.setgroups(sorted(set(os.getgroups()) | set(extra)))
    os.setgid(group.gr_gid)
    os.setuid(user.pw_uid)


def environment(unit_name, settings, user):
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "INVOCATION_ID": os.urandom(16).hex(), "SYSTEMD_EXEC_PID": str(os.getpid())}
    if os.path.exists("/etc/default/locale"):
        for line in open("/etc/default/locale"):
            if re.match(r"^LANG=", line):
                env["LANG"] = line.strip().split("=", 1)[1].strip('"')
    if "User" in settings:
        env.update(USER=user.pw_name, LOGNAME=user.pw_name, HOME=user.pw_dir,
                   SHELL=user.pw_shell)
    for value in settings.get("Environment", []):
        for assignment in shlex.split(value):
            key, _, v = assignment.partition("=")
            env[key] = v
    for file in settings.get("EnvironmentFile", []):
        optional = file.startswith("-")
        file = file.lstrip("-")
        if not os.path.exists(file):
            if optional:
                continue
            die(f"EnvironmentFile={file}: missing (systemd refuses to start the unit)")
        # systemd's rules: KEY=VALUE lines, # and ; comments, quotes removed, nothing expanded.
        for line in open(file, encoding="utf-8"):
            line = line.strip()
            if not line or line[0] in "#;" or "=" not in line:
                continue
            key, _, v = line.partition("=")
            v = v.strip()
            if len(v) >= 2 and v[0] == v[-1] and v[0] in "'\"":
                v = v[1:-1]
            env[key.strip()] = v
    states = words(settings, "StateDirectory")
    if states:
        env["STATE_DIRECTORY"] = ":".join(f"/var/lib/{d}" for d in states)
    if settings.get("LoadCredential"):
        env["CREDENTIALS_DIRECTORY"] = f"/run/credentials/{unit_name}"
    for key in words(settings, "UnsetEnvironment"):
        env.pop(key, None)
    return env


def main():
    args = sys.argv[1:]
    run_pre, show = True, False
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--no-pre":
            run_pre = False
        elif option == "--show":
            show = True
        else:
            die(f"unknown option {option}")
    if not args:
        die("usage: unit_sandbox.py [--no-pre] [--show] UNIT_FILE [COMMAND ARG...]")
    unit_name, settings = read_unit(args.pop(0))
    if show:
        for key in sorted(settings):
            how = "no bearing inside" if key in NO_BEARING else "reproduced"
            print(f"{key}={settings[key]}  [{how}]")
        return 0

    user = pwd.getpwnam(settings.get("User", "root"))
    group = grp.getgrnam(settings.get("Group", grp.getgrgid(user.pw_gid).gr_name))
    command = args or shlex.split(settings["ExecStart"].lstrip("@-:+!"))

    if run_pre:
        for line in settings.get("ExecStartPre", []):
            prefixes = re.match(r"^[-@:+!]*", line).group(0)
            if "+" not in prefixes:
                die("ExecStartPre= without '+' (inside the sandbox) is not reproduced here")
            status = subprocess.run(shlex.split(line[len(prefixes):])).returncode
            if status != 0 and "-" not in prefixes:
                print(f"unit_sandbox.py: ExecStartPre failed with {status}", file=sys.stderr)
                return status

    # The state directory, as systemd makes it before the run: owned by the unit's user.
    for d in words(settings, "StateDirectory"):
        path = f"/var/lib/{d}"
        os.makedirs(path, exist_ok=True)
        os.chown(path, user.pw_uid, group.gr_gid)
        os.chmod(path, int(settings.get("StateDirectoryMode", "0755"), 8))

    credentials = {}
    for value in settings.get("LoadCredential", []):
        name, _, source = value.partition(":")
        try:
            with open(source, "rb") as f:
                credentials[name] = f.read()
        except OSError as e:
            die(f"LoadCredential={value}: {e.strerror} (systemd refuses to start the unit)")
    filters = seccomp_filters(settings)
    env = environment(unit_name, settings, user)

    stage = tempfile.mkdtemp(prefix="unit-sandbox.", dir="/run")
    credential_folder = f"/run/credentials/{unit_name}"
    made_credential_folder = False
    if credentials and not os.path.isdir(credential_folder):
        os.makedirs(credential_folder)
        made_credential_folder = True
    pid = os.fork()
    if pid == 0:
        try:
            build_namespace(unit_name, settings, user, stage, credentials)
            os.chdir("/")
            null = os.open("/dev/null", os.O_RDONLY)
            os.dup2(null, 0)
            os.umask(int(settings.get("UMask", "0022"), 8))
            if "LimitCORE" in settings:
                import resource
                limit = settings["LimitCORE"]
                value = resource.RLIM_INFINITY if limit == "infinity" else int(limit)
                resource.setrlimit(resource.RLIMIT_CORE, (value, value))
            drop_privileges(settings, user, group)
            for f in filters:
                f.load()
            os.execvpe(command[0], command, env)
        except BaseException as e:  # the child must never return into the parent's code
            print(f"unit_sandbox.py: {e}", file=sys.stderr)
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    shutil.rmtree(stage, ignore_errors=True)
    if made_credential_folder:
        os.rmdir(credential_folder)
        try:
            os.rmdir("/run/credentials")
        except OSError:
            pass
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    sys.exit(main())
