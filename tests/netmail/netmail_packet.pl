#!/usr/bin/perl
# A type-2 packet of netmails from the users' node 2:250/2 to the service 2:250/1, as a
# mailer leaves it in the inbound, for the tests that toss thousands at once.
#
# Usage: netmail_packet.pl FILE FIRST COUNT OTHERS
# COUNT requests to MOLVEK, sender i (from FIRST on) "Sender i" at 2:(300 + i / 100)/(i % 100
# + 1), each with its INTL and a MSGID of its own, and after each OTHERS netmails to Sysop.
use strict;
use warnings;

my ($file, $first, $count, $others) = @ARGV;
die "usage: netmail_packet.pl FILE FIRST COUNT OTHERS\n" unless defined $others;
open(my $out, '>:raw', $file) or die "$file: $!\n";
# The header: nodes, the date (month 0 to 11), baud, type 2, nets, product, password, zones.
print $out pack('v12 C2 a8 v2 a20', 2, 1, 2027, 0, 4, 12, 0, 0, 0, 2, 250, 250, 0, 0, '', 2, 2, '');
my $serial = 0x10000000 + $first * ($others + 1);

sub message {
  my ($net, $node, $from, $to, $subject) = @_;
  my $text = sprintf("\x01INTL 2:250/1 2:%d/%d\r\x01MSGID: 2:%d/%d %08x\rPlease.\r",
                     $net, $node, $net, $node, $serial++);
  print $out pack('v7 a20', 2, $node, 1, $net, 250, 0, 0, "04 Jan 27  12:00:00\0"),
    "$to\0$from\0$subject\0$text\0";
}

for my $i ($first .. $first + $count - 1) {
  message(300 + int($i / 100), $i % 100 + 1, "Sender $i", 'MOLVEK', '-a');
  message(250, 2, "Other $i.$_", 'Sysop', 'hello') for 1 .. $others;
}
print $out pack('v', 0);
close($out) or die "$file: $!\n";
