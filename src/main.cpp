// retrace: the show.
int main()
{
    return 0;
}
