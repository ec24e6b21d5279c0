#!/usr/bin/perl
# Reads and marks stored netmail messages (N.msg) for the crashmail test, byte for byte:
# the test compares names, addresses, kludges and texts as a tosser delivered them.
#
#   stored_message.pl show FILE       the header fields and kludges, one "key value" a line
#   stored_message.pl text FILE       the text without kludge lines, each line ended by CR
#   stored_message.pl received FILE   sets the Received bit in place
#   stored_message.pl write FILE FROM FROMADDR TO TOADDR SUBJECT
#                                     a netmail as crashmail tosses one in (Private, Sent;
#                                     INTL, FMPT and TOPT, MSGID), with a short text
#   stored_message.pl reply FILE N    the N-th reply (from 1) of a molvek reply file, its
#                                     lines after the header up to its /EX line, each ended by CR
use strict;
use warnings;

my ($command, $file, $index) = @ARGV;
die "usage: stored_message.pl show|text|received|write|reply FILE ...\n" unless defined $file;
binmode STDOUT;

sub slurp {
  open my $in, '<:raw', $_[0] or die "$_[0]: $!\n";
  local $/;
  my $bytes = <$in>;
  return $bytes;
}

# The NUL-terminated field at an offset; a field without its NUL is an error.
sub field {
  my ($bytes, $offset, $size) = @_;
  my $value = substr($bytes, $offset, $size);
  $value =~ s/\0.*//s or die "$file: the field at $offset has no NUL\n";
  return $value;
}

# The text's lines, up to its NUL, each without its CR (a LF after a CR is dropped).
sub text_lines {
  my ($bytes) = @_;
  my $text = substr($bytes, 190);
  $text =~ s/\0.*//s;
  $text =~ s/\r\n/\r/g;
  return split /\r/, $text;
}

if ($command eq 'write') {
  my (undef, undef, $from, $from_address, $to, $to_address, $subject) = @ARGV;
  my @orig = $from_address =~ m{^(\d+):(\d+)/(\d+)(?:\.(\d+))?$} or die "bad address: $from_address\n";
  my @dest = $to_address =~ m{^(\d+):(\d+)/(\d+)(?:\.(\d+))?$} or die "bad address: $to_address\n";
  $_ //= 0 for @orig, @dest;
  my $header = pack('Z36 Z36 Z72 Z20', $from, $to, $subject, '25 Dec 26  12:00:00')
    . pack('v13', 0, $dest[2], $orig[2], 0, $orig[1], $dest[1], $dest[0], $orig[0], $dest[3], $orig[3], 0, 9, 0);
  my $text = "\x01INTL $dest[0]:$dest[1]/$dest[2] $orig[0]:$orig[1]/$orig[2]\r";
  $text .= "\x01FMPT $orig[3]\r" if $orig[3];
  $text .= "\x01TOPT $dest[3]\r" if $dest[3];
  $text .= "\x01MSGID: $from_address 2e6f2f00\rFiles, please.\r\0";
  open my $out, '>:raw', $file or die "$file: $!\n";
  print $out $header, $text;
  close $out or die "$file: $!\n";
  exit 0;
}

if ($command eq 'reply') {
  my @lines = split /\r\n/, slurp($file), -1;
  my $n = 0;
  while (@lines) {
    # A reply: header lines, an empty line, the body, the /EX line.
    my @header;
    push @header, shift @lines while @lines && $lines[0] ne '';
    last unless @lines;
    shift @lines;
    my @body;
    push @body, shift @lines while @lines && $lines[0] !~ m{/EX};
    shift @lines;
    next unless ++$n == $index;
    print map { "$_\r" } @body;
    exit 0;
  }
  die "$file has no reply $index\n";
}

my $bytes = slurp($file);
die "$file: shorter than a header\n" if length($bytes) < 190;
if ($command eq 'show') {
  my @words = unpack 'v13', substr($bytes, 164, 26);
  my ($dest_node, $orig_node, $orig_net, $dest_net) = @words[1, 2, 4, 5];
  my ($dest_zone, $orig_zone, $dest_point, $orig_point) = @words[6 .. 9];
  print "from ", field($bytes, 0, 36), "\n";
  print "to ", field($bytes, 36, 36), "\n";
  print "subject ", field($bytes, 72, 72), "\n";
  print "date ", field($bytes, 144, 20), "\n";
  print "attribute $words[11]\n";
  print "header-orig $orig_zone:$orig_net/$orig_node.$orig_point\n";
  print "header-dest $dest_zone:$dest_net/$dest_node.$dest_point\n";
  for (text_lines($bytes)) {
    print "kludge ", substr($_, 1), "\n" if /^\x01/;
  }
} elsif ($command eq 'text') {
  print map { "$_\r" } grep { !/^\x01/ } text_lines($bytes);
} elsif ($command eq 'received') {
  my $attribute = unpack 'v', substr($bytes, 186, 2);
  open my $out, '+<:raw', $file or die "$file: $!\n";
  seek $out, 186, 0;
  print $out pack('v', $attribute | 4);
  close $out or die "$file: $!\n";
} else {
  die "unknown command: $command\n";
}
