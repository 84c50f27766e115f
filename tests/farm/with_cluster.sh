#!/usr/bin/env bash
# Runs COMMAND [ARGS...] against a single-node Slurm cluster of its own and
# exits with the command's status.
#
# The cluster lives in a private network namespace that has only a loopback
# interface, so its daemons can reach nothing else and nothing else can reach
# them: munged, slurmctld and slurmd are started by hand, with their
# configuration, state, sockets and logs in a temporary folder. SLURM_CONF
# points the command's Slurm clients at it. On the way out, also when the
# command fails or the script is interrupted, every job is cancelled and every
# process of the namespace (the daemons, the job steps and whatever the jobs
# left running) is stopped by its process id.
#
# Needs root (to make the namespace); without it the script asks sudo,
# without a password prompt.
set -euo pipefail

if [ "${VYT_CLUSTER_INSIDE:-}" != 1 ]; then
  (($#)) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
  for tool in unshare ip munged slurmctld slurmd sbatch; do
    command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
    command -v "$tool" >/dev/null 2>&1 || { echo "cluster: $tool not found (scripts/setup.sh installs it)" >&2; exit 2; }
  done
  if [ "$(id -u)" -eq 0 ]; then
    exec env VYT_CLUSTER_INSIDE=1 unshare --net -- "$0" "$@"
  fi
  exec sudo -n --preserve-env env VYT_CLUSTER_INSIDE=1 PATH="$PATH" unshare --net -- "$0" "$@"
fi

# Slurm 22.05 cannot bind its ports when 127.0.0.1 is the only IPv4 address.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

dir=$(mktemp -d /tmp/vyt-cluster.XXXXXX)
chmod 755 "$dir"
my_net=$(readlink /proc/$$/ns/net)
daemons=()

say() { echo "cluster: $*" >&2; }

# Every process in this namespace was started by this script: the daemons,
# slurmstepd, the job scripts and their children.
namespace_pids() {
  local entry pid net
  for entry in /proc/[0-9]*; do
    pid=${entry#/proc/}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
    net=$(readlink "$entry/ns/net" 2>/dev/null) || continue
    [ "$net" = "$my_net" ] && echo "$pid"
  done
}

stop_pid() {  # pid [seconds]: TERM, then KILL if it outlives the grace time
  local pid=$1 tries=$((${2:-5} * 10))
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && ((tries-- > 0)); do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local rc=$? pid tries
  trap - EXIT INT TERM
  set +e
  if [ -n "${SLURM_CONF:-}" ] && kill -0 "${daemons[1]:-0}" 2>/dev/null; then
    scancel --quiet --user="$(id -un)" 2>/dev/null
    tries=50
    while [ -n "$(squeue --noheader --states=RUNNING,COMPLETING 2>/dev/null)" ] && ((tries-- > 0)); do
      sleep 0.2
    done
  fi
  # The daemons in reverse order of starting, then anything left behind.
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    stop_pid "${daemons[i]}"
    wait "${daemons[i]}" 2>/dev/null
  done
  for pid in $(namespace_pids); do stop_pid "$pid" 2; done
  left=$(namespace_pids)
  if [ -n "$left" ]; then
    say "processes left running: $left"
    rc=1
  fi
  if [ "$rc" -ne 0 ]; then
    # A daemon that failed before opening its log said why on stderr.
    for name in munged slurmctld slurmd; do
      log="$dir/$name.log"
      [ -s "$log" ] || log="$dir/$name.stderr"
      [ -s "$log" ] && { say "last lines of $name's log:"; tail -n 15 "$log" >&2; }
    done
  fi
  rm -rf "$dir"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# munge: a fresh key, and its socket in a folder every user can read.
mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
chmod 700 "$dir/state" "$dir/spool"
chmod 755 "$dir/munge"
head -c 1024 /dev/urandom >"$dir/munge.key"
chmod 400 "$dir/munge.key"
munged --foreground --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge.key" \
  --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" \
  2>"$dir/munged.stderr" &
daemons+=($!)

cpus=$(nproc)
user=$(id -un)
cat >"$dir/slurm.conf" <<EOF
ClusterName=vyt
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=6817
SlurmdPort=6818
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1,sched_min_interval=0
ReturnToService=2
KillWait=2
MinJobAge=600
MaxArraySize=${VYT_CLUSTER_MAX_ARRAY_SIZE:-1001}
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$dir/slurm.conf

tries=100
until [ -S "$dir/munge/munge.socket" ]; do
  kill -0 "${daemons[0]}" 2>/dev/null && ((tries-- > 0)) || { say "munged did not start"; exit 1; }
  sleep 0.1
done
slurmctld -D -c -f "$SLURM_CONF" 2>"$dir/slurmctld.stderr" &
daemons+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" 2>"$dir/slurmd.stderr" &
daemons+=($!)

tries=300
until [ "$(sinfo --noheader --nodes=localhost --format=%T 2>/dev/null)" = idle ]; do
  for pid in "${daemons[@]}"; do
    kill -0 "$pid" 2>/dev/null || { say "a daemon (pid $pid) stopped while starting"; exit 1; }
  done
  ((tries-- > 0)) || { say "the node did not become idle"; exit 1; }
  sleep 0.2
done
say "single-node cluster up in $dir ($cpus CPUs)"

status=0
"$@" || status=$?
exit "$status"
