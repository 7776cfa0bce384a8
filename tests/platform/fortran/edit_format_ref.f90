! Reference formatted I/O for tests/platform/test_edit_format.cpp, done by gfortran's run-time.
!   fref_edit_format_ref CASES OUT
! CASES holds cases of two sorts, each starting with a header line:
!   W kind n      the format on the next line, then n values, one a line: write them with it
!   R kind        the format on the next line, then "len record": read one value from the record
! kind: i4 i8 (decimal), r4 r8 (bit patterns in hex), c4 c8 (two hex patterns), l (T/F),
! a (a line "len text"). Reals travel as bit patterns so that both sides hold the same value.
! OUT gets, for each case, a line "#" and then what the write produced, or "ERR" when its
! iostat is not zero; a read gives one line: "0 value" (value in hex for reals), "END" or "ERR".
program edit_format_ref
  implicit none
  integer, parameter :: maxn = 64
  character(len=4096) :: cases_name, out_name
  character(len=512) :: fmt, line, txt(maxn)
  character(len=2) :: kind
  character(len=1) :: what
  integer :: n, i, ios, lens(maxn), rlen
  integer(4) :: iv4(maxn), bits4(2 * maxn)
  integer(8) :: iv8(maxn), bits8(2 * maxn)
  real(4) :: rv4(maxn), r4
  real(8) :: rv8(maxn), r8
  complex(4) :: cv4(maxn)
  complex(8) :: cv8(maxn)
  logical :: lv(maxn), l1

  call get_command_argument(1, cases_name)
  call get_command_argument(2, out_name)
  open(10, file=trim(cases_name), status='old', action='read')
  open(20, file=trim(out_name), status='replace', action='write')

  do
    read(10, '(a)', iostat=ios) line
    if (ios /= 0) exit
    what = line(1:1)
    n = 1
    if (what == 'W') then
      read(line(2:), *) kind, n
    else
      read(line(2:), *) kind
    end if
    read(10, '(a)') fmt
    if (what == 'R') then
      read(10, '(i4,1x,a)') rlen, txt(1)
      call read_case()
      cycle
    end if
    do i = 1, n
      select case (kind)
      case ('i4')
        read(10, *) iv4(i)
      case ('i8')
        read(10, *) iv8(i)
      case ('r4')
        read(10, '(z8)') bits4(i)
        rv4(i) = transfer(bits4(i), r4)
      case ('r8')
        read(10, '(z16)') bits8(i)
        rv8(i) = transfer(bits8(i), r8)
      case ('c4')
        read(10, '(z8,1x,z8)') bits4(2 * i - 1), bits4(2 * i)
        cv4(i) = cmplx(transfer(bits4(2 * i - 1), r4), transfer(bits4(2 * i), r4), kind=4)
      case ('c8')
        read(10, '(z16,1x,z16)') bits8(2 * i - 1), bits8(2 * i)
        cv8(i) = cmplx(transfer(bits8(2 * i - 1), r8), transfer(bits8(2 * i), r8), kind=8)
      case ('l')
        read(10, '(l1)') lv(i)
      case ('a')
        read(10, '(i4,1x,a)') lens(i), txt(i)
      end select
    end do
    write(20, '(a)') '#'
    select case (kind)
    case ('i4')
      write(20, fmt, iostat=ios) iv4(1:n)
    case ('i8')
      write(20, fmt, iostat=ios) iv8(1:n)
    case ('r4')
      write(20, fmt, iostat=ios) rv4(1:n)
    case ('r8')
      write(20, fmt, iostat=ios) rv8(1:n)
    case ('c4')
      write(20, fmt, iostat=ios) cv4(1:n)
    case ('c8')
      write(20, fmt, iostat=ios) cv8(1:n)
    case ('l')
      write(20, fmt, iostat=ios) lv(1:n)
    case ('a')
      write(20, fmt, iostat=ios) (txt(i)(1:lens(i)), i = 1, n)
    end select
    if (ios /= 0) write(20, '(a)') 'ERR'
  end do
  close(10)
  close(20)

contains

  subroutine read_case()
    iv8(1) = 0
    select case (kind)
    case ('i4')
      read(txt(1)(1:rlen), fmt, iostat=ios) iv4(1)
    case ('i8')
      read(txt(1)(1:rlen), fmt, iostat=ios) iv8(1)
    case ('r4')
      read(txt(1)(1:rlen), fmt, iostat=ios) r4
    case ('r8')
      read(txt(1)(1:rlen), fmt, iostat=ios) r8
    case ('l')
      read(txt(1)(1:rlen), fmt, iostat=ios) l1
    end select
    if (ios < 0) then
      write(20, '(a)') 'END'
    else if (ios > 0) then
      write(20, '(a)') 'ERR'
    else
      select case (kind)
      case ('i4')
        write(20, '(a,i0)') '0 ', iv4(1)
      case ('i8')
        write(20, '(a,i0)') '0 ', iv8(1)
      case ('r4')
        write(20, '(a,z8.8)') '0 ', transfer(r4, bits4(1))
      case ('r8')
        write(20, '(a,z16.16)') '0 ', transfer(r8, bits8(1))
      case ('l')
        write(20, '(a,l1)') '0 ', l1
      end select
    end if
  end subroutine read_case

end program edit_format_ref
