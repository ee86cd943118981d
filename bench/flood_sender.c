// The flooding sender of discovery_flood_bench.py: answers the first datagram on
// PORT (joined to GROUP on loopback) with N answers, each with its own USN (SSDP)
// or instance name (mDNS), sent with sendmmsg as fast as the kernel takes them.
// Usage: flood_sender PORT GROUP N
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int port = atoi(argv[1]); const char* group = argv[2]; long n = atol(argv[3]); int mdns = port == 5353;
  int s = socket(AF_INET, SOCK_DGRAM, 0), one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
  if (bind(s, (struct sockaddr*)&a, sizeof a)) { perror("bind"); return 1; }
  struct ip_mreq m; m.imr_multiaddr.s_addr = inet_addr(group); m.imr_interface.s_addr = inet_addr("127.0.0.1");
  setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
  printf("ready\n"); fflush(stdout);
  char buf[2048]; struct sockaddr_in src; socklen_t sl = sizeof src;
  if (recvfrom(s, buf, sizeof buf, 0, (struct sockaddr*)&src, &sl) < 0) return 1;
  enum { B = 256 };
  static char data[B][256]; struct mmsghdr msgs[B]; struct iovec iov[B];
  struct timespec t0, t1; clock_gettime(CLOCK_MONOTONIC, &t0);
  long sent = 0;
  for (long i = 0; i < n; i += B) {
    int k = 0;
    for (; k < B && i + k < n; ++k) {
      int len;
      if (mdns) {
        char inst[32]; int il = snprintf(inst, sizeof inst, "p%ld", i + k);
        unsigned char* d = (unsigned char*)data[k];
        memcpy(d, "\x00\x00\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12); len = 12;
        d[len++] = il; memcpy(d + len, inst, il); len += il;
        memcpy(d + len, "\x04_ipp\x04_tcp\x05local\x00\x00\x0c\x00\x01\x00\x00\x00\x78\x00\x02\xc0\x0c", 29); len += 29;
      } else {
        len = snprintf(data[k], 256, "HTTP/1.1 200 OK\r\nSERVER: Linux UPnP/1.0 flood/1\r\nST: upnp:rootdevice\r\nUSN: uuid:flood-%ld::upnp:rootdevice\r\n\r\n", i + k);
      }
      iov[k].iov_base = data[k]; iov[k].iov_len = len;
      memset(&msgs[k], 0, sizeof msgs[k]);
      msgs[k].msg_hdr.msg_iov = &iov[k]; msgs[k].msg_hdr.msg_iovlen = 1;
      msgs[k].msg_hdr.msg_name = &src; msgs[k].msg_hdr.msg_namelen = sl;
    }
    int r = sendmmsg(s, msgs, k, 0);
    if (r > 0) sent += r;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("sent %ld in %.3f s\n", sent, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  return 0;
}
